// site_probe: one request of the hosted-edition client (the real curl transport) to a URL,
// for the TLS test, which runs it as a separate program (under Wine for the Windows build).
//
//   site_probe URL [--ca FILE] [--trust FILE]
//   site_probe --system     prints "linux", "windows" or "wine"
//
// --ca passes a CA file to the client; --trust puts the CA of FILE into the current user's
// root certificate store for the one request (Windows only) and removes it afterwards.
// Prints "status N" or "network-error TEXT"; exits 2 on a usage or trust failure.
#include <cstdio>
#include <string>
#include <vector>

#include "cloud/site_transport.h"
#include "platform/command_line.h"
#include "tests/tls/trust_store.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = tovra::platform::command_line(argc, argv);
  if (args.size() < 2) return 2;
  if (args[1] == "--system") {
    std::printf("%s\n", tovra::testing::system_name().c_str());
    return 0;
  }
  tovra::cloud::SiteRequest req;
  req.url = args[1];
  req.headers = {{"Content-Type", "application/json"}};
  req.body = "{\"a\": \"ping\"}";
  req.timeout = 10;
  std::string trust;
  for (size_t k = 2; k + 1 < args.size(); k += 2) {
    if (args[k] == "--ca") req.ca_file = args[k + 1];
    else if (args[k] == "--trust") trust = args[k + 1];
    else return 2;
  }
  std::unique_ptr<tovra::testing::TrustedCa> trusted;
  if (!trust.empty()) {
    std::string error;
    trusted = tovra::testing::trust_ca(trust, error);
    if (!trusted) {
      std::printf("trust-failed %s\n", error.c_str());
      return 2;
    }
  }
  try {
    tovra::cloud::SiteResponse r = tovra::cloud::make_curl_transport()->post(req);
    std::printf("status %d\n", r.status);
  } catch (const tovra::cloud::NetworkError& e) {
    std::printf("network-error %s\n", e.what());
  }
  return 0;
}
