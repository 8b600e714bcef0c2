// The current user's "Root" store: where Schannel's own certificate check looks.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "tests/tls/trust_store.h"

namespace tovra::testing {

namespace {

class RootStoreEntry : public TrustedCa {
 public:
  RootStoreEntry(HCERTSTORE store, PCCERT_CONTEXT cert) : store_(store), cert_(cert) {}
  ~RootStoreEntry() override {
    CertDeleteCertificateFromStore(cert_);  // frees the context too
    CertCloseStore(store_, 0);
  }

 private:
  HCERTSTORE store_;
  PCCERT_CONTEXT cert_;
};

std::string code_text(const char* what) { return std::string(what) + " failed (" + std::to_string(GetLastError()) + ")"; }

}  // namespace

std::unique_ptr<TrustedCa> trust_ca(const std::string& pem_file, std::string& error) {
  std::ifstream f(pem_file, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  std::string pem = s.str();
  DWORD size = 0;
  if (pem.empty() ||
      !CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                            nullptr, nullptr)) {
    error = "no PEM certificate in " + pem_file;
    return nullptr;
  }
  std::vector<BYTE> der(size);
  CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                       nullptr, nullptr);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) {
    error = code_text("CertOpenStore");
    return nullptr;
  }
  PCCERT_CONTEXT added = nullptr;
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_REPLACE_EXISTING,
                                        &added)) {
    error = code_text("CertAddEncodedCertificateToStore");
    CertCloseStore(store, 0);
    return nullptr;
  }
  return std::make_unique<RootStoreEntry>(store, added);
}

std::string system_name() {
  // Wine's ntdll exports its version; Windows' does not.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") ? "wine" : "windows";
}

}  // namespace tovra::testing
