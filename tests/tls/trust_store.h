#pragma once
// A CA certificate put, for a while, where the system's TLS looks for trusted roots.
#include <memory>
#include <string>

namespace tovra::testing {

class TrustedCa {
 public:
  virtual ~TrustedCa() = default;  // takes the certificate out again
};

// Trusts the CA of the PEM file until the result is destroyed; nothing (and `error`)
// when the system refused or has no such store for a program to write.
std::unique_ptr<TrustedCa> trust_ca(const std::string& pem_file, std::string& error);

// "linux", "windows", or "wine" when the Windows build runs under Wine.
std::string system_name();

}  // namespace tovra::testing
