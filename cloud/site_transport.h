#pragma once
// The wire under the hosted-edition client: one POST of a body with headers, given back
// as status and body. The Store takes one through StoreDeps::site; the real one is curl.
#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "store/constants.h"

namespace tovra::cloud {

// A reply body larger than this fails as a network failure without being read whole.
// The largest real replies are a few MB (the log-in reply of a 10,000-product catalogue,
// a push reply with 200 pulled sales of 50 lines, texts escaped); parsed, the worst shape
// within the limit (millions of empty texts) holds about 30 bytes per byte of reply, so
// the limit keeps what a broken or hostile site can make the shop hold near 500 MB.
constexpr size_t MAX_REPLY_BYTES = size_t{16} << 20;

struct SiteRequest {
  std::string url;
  // Sent in this order after the client's own standard headers (host, body length).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A file of CA certificates trusted instead of the system's; empty for the system's.
  std::string ca_file;
  // Seconds allowed for connecting and for each wait for data.
  double timeout = 20;
  // Seconds allowed for the whole exchange.
  double deadline = SITE_DEADLINE_SECONDS;
  // When given: the exchange ends as a NetworkError (STOPPED) soon after this turns true,
  // however silent the site is (curl looks at least once a second). It outlives the call.
  const std::atomic<bool>* stop = nullptr;
};

// The failure text of an exchange ended by its stop flag.
inline constexpr const char* STOPPED = "the exchange was stopped";

struct SiteResponse {
  int status = 0;
  std::string body;
};

// The exchange itself failed (name lookup, refused or reset connection, TLS, time-out,
// a reply beyond MAX_REPLY_BYTES); the text is the HTTP client's own.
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
