// Hashing and secure random over CNG (bcrypt.dll), the system's own cryptography, so
// that the Windows build needs no OpenSSL.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <stdexcept>
#include <string>

#include "platform/crypto.h"

namespace tovra::platform {

namespace {

[[noreturn]] void fail(const char* call, NTSTATUS status) {
  char code[16];
  snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  throw std::runtime_error(std::string(call) + " failed (" + code + ")");
}

void check(const char* call, NTSTATUS status) {
  if (!BCRYPT_SUCCESS(status)) fail(call, status);
}

// An algorithm provider, opened once for the life of the process. CNG providers may be
// used from several threads at once.
class Provider {
 public:
  explicit Provider(ULONG flags) {
    check("BCryptOpenAlgorithmProvider",
          BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, flags));
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() { BCryptCloseAlgorithmProvider(handle_, 0); }
  BCRYPT_ALG_HANDLE get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

const Provider& sha256_provider() {
  static const Provider p(0);
  return p;
}

const Provider& hmac_sha256_provider() {
  static const Provider p(BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return p;
}

PUCHAR bytes(std::string_view s) {
  // CNG takes input buffers as non-const pointers; it does not write to them.
  return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data()));
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  check("BCryptCreateHash",
        BCryptCreateHash(sha256_provider().get(), &hash, nullptr, 0, nullptr, 0, 0));
  Sha256Digest md;
  NTSTATUS status = 0;
  std::string_view rest = data;
  while (BCRYPT_SUCCESS(status) && !rest.empty()) {
    ULONG chunk = rest.size() > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(rest.size());
    status = BCryptHashData(hash, bytes(rest), chunk, 0);
    rest.remove_prefix(chunk);
  }
  if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, md.data(), md.size(), 0);
  BCryptDestroyHash(hash);
  check("BCryptHashData", status);
  return md;
}

void pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned rounds,
                   unsigned char* out, size_t out_len) {
  if (password.size() > ULONG_MAX || salt.size() > ULONG_MAX || out_len > ULONG_MAX)
    throw std::length_error("PBKDF2 input too long");
  check("BCryptDeriveKeyPBKDF2",
        BCryptDeriveKeyPBKDF2(hmac_sha256_provider().get(), bytes(password),
                              static_cast<ULONG>(password.size()), bytes(salt),
                              static_cast<ULONG>(salt.size()), rounds, out,
                              static_cast<ULONG>(out_len), 0));
}

void secure_random(unsigned char* out, size_t n) {
  while (n > 0) {
    ULONG chunk = n > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(n);
    check("BCryptGenRandom",
          BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
    out += chunk;
    n -= chunk;
  }
}

}  // namespace tovra::platform
