#include "tests/tls/trust_store.h"

namespace tovra::testing {

// The system's roots on Linux are files root owns; a test does not write them.
std::unique_ptr<TrustedCa> trust_ca(const std::string&, std::string& error) {
  error = "not supported on this system";
  return nullptr;
}

std::string system_name() { return "linux"; }

}  // namespace tovra::testing
