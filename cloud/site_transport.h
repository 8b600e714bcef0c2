#pragma once
// The wire under the hosted-edition client: one POST of a body with headers, given back
// as status and body. The Store takes one through StoreDeps::site; the real one is curl.
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tovra::cloud {

struct SiteRequest {
  std::string url;
  // Sent in this order after the client's own standard headers (host, body length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A file of CA certificates trusted instead of the system's; empty for the system's.
  std::string ca_file;
  // Seconds allowed for connecting and for each wait for data.
  double timeout = 20;
};

struct SiteResponse {
  int status = 0;
  std::string body;
};

// The exchange itself failed (name lookup, refused or reset connection, TLS, time-out);
// the text is the HTTP client's own.
class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SiteTransport {
 public:
  virtual ~SiteTransport() = default;
  // One request; any status comes back as a response, a failed exchange as NetworkError.
  // Safe to call from several threads at once.
  virtual SiteResponse post(const SiteRequest& req) = 0;
};

// The real transport: libcurl, certificate checking on.
std::shared_ptr<SiteTransport> make_curl_transport();

}  // namespace tovra::cloud
