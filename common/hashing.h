#pragma once
// Hashes, secure random texts and constant-time comparison.
#include <string>
#include <string_view>

namespace tovra {

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);
// `n` bytes from the secure random source, as 2n lower-case hex digits.
std::string random_hex(size_t n);
// Equal texts, compared in time that does not depend on where they first differ.
bool same_text(std::string_view a, std::string_view b);

// The staff PIN hash: SHA-256 hex of the build's prefix, the salt, ":" and the PIN.
std::string pin_hash(const std::string& salt, const std::string& pin);
// The password hash: salt (16 hex digits, drawn when empty), "$", and the hex of
// PBKDF2-HMAC-SHA256 over the password with the salt text as salt, 120,000 rounds.
std::string pass_hash(const std::string& pw, const std::string& salt = "");
// Whether the password matches a stored password hash; false for malformed ones.
bool pass_ok(const std::string& pw, const std::string& stored);

constexpr const char* PIN_PREFIX = TOVRA_PIN_PREFIX;
constexpr int PASS_ROUNDS = 120000;

}  // namespace tovra
