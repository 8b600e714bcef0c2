// Hashing and secure random over OpenSSL.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <climits>
#include <stdexcept>

#include "platform/crypto.h"

namespace tovra::platform {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest md;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md.data());
  return md;
}

void pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned rounds,
                   unsigned char* out, size_t out_len) {
  if (password.size() > INT_MAX || salt.size() > INT_MAX || rounds > INT_MAX || out_len > INT_MAX)
    throw std::length_error("PBKDF2 input too long");
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                        static_cast<int>(out_len), out) != 1)
    throw std::runtime_error("PBKDF2 failed");
}

void secure_random(unsigned char* out, size_t n) {
  while (n > 0) {
    int chunk = n > INT_MAX ? INT_MAX : static_cast<int>(n);
    if (RAND_bytes(out, chunk) != 1) throw std::runtime_error("RAND_bytes failed");
    out += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

}  // namespace tovra::platform
