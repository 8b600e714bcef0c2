#include "store/hashing.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>
#include <vector>

#include "store/api_error.h"

namespace tovra {

namespace {
std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t k = 0; k < n; ++k) {
    out[2 * k] = digits[p[k] >> 4];
    out[2 * k + 1] = digits[p[k] & 15];
  }
  return out;
}
}  // namespace

std::string sha256_hex(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return hex(md, sizeof md);
}

std::string random_hex(size_t n) {
  std::vector<unsigned char> buf(n);
  if (RAND_bytes(buf.data(), static_cast<int>(n)) != 1)
    throw Failure("RandomError", "the secure random source failed");
  return hex(buf.data(), n);
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string pin_hash(const std::string& salt, const std::string& pin) {
  return sha256_hex(std::string(PIN_PREFIX) + salt + ":" + pin);
}

std::string pass_hash(const std::string& pw, const std::string& given_salt) {
  std::string salt = given_salt.empty() ? random_hex(8) : given_salt;
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(pw.data(), static_cast<int>(pw.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), PASS_ROUNDS, EVP_sha256(), sizeof key,
                        key) != 1)
    throw Failure("HashError", "PBKDF2 failed");
  return salt + "$" + hex(key, sizeof key);
}

bool pass_ok(const std::string& pw, const std::string& stored) {
  size_t dollar = stored.find('$');
  if (dollar == std::string::npos) return false;
  // An empty salt part draws a fresh salt, so such a stored value never matches.
  return same_text(pass_hash(pw, stored.substr(0, dollar)), stored);
}

}  // namespace tovra
