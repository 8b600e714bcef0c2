#include "common/hashing.h"

#include <stdexcept>
#include <vector>

#include "common/api_error.h"
#include "platform/crypto.h"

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
  platform::Sha256Digest md = platform::sha256(data);
  return hex(md.data(), md.size());
}

std::string random_hex(size_t n) {
  std::vector<unsigned char> buf(n);
  try {
    platform::secure_random(buf.data(), n);
  } catch (const std::runtime_error& e) {
    throw Failure(FailureKind::random, e.what());
  }
  return hex(buf.data(), n);
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, whatever the first difference; the volatile accumulator
  // keeps the compiler from ending the loop early.
  volatile unsigned char diff = 0;
  for (size_t k = 0; k < a.size(); ++k)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[k]) ^ static_cast<unsigned char>(b[k])));
  return diff == 0;
}

std::string pin_hash(const std::string& salt, const std::string& pin) {
  return sha256_hex(std::string(PIN_PREFIX) + salt + ":" + pin);
}

std::string pass_hash(const std::string& pw, const std::string& given_salt) {
  std::string salt = given_salt.empty() ? random_hex(8) : given_salt;
  unsigned char key[32];
  try {
    platform::pbkdf2_sha256(pw, salt, PASS_ROUNDS, key, sizeof key);
  } catch (const std::runtime_error& e) {
    throw Failure(FailureKind::hash, e.what());
  }
  return salt + "$" + hex(key, sizeof key);
}

bool pass_ok(const std::string& pw, const std::string& stored) {
  size_t dollar = stored.find('$');
  if (dollar == std::string::npos) return false;
  // An empty salt part draws a fresh salt, so such a stored value never matches.
  return same_text(pass_hash(pw, stored.substr(0, dollar)), stored);
}

}  // namespace tovra
