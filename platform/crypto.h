#pragma once
// Hashing and the secure random source as a platform service: OpenSSL on Linux, CNG
// (bcrypt) on Windows. Both give the same bytes for the same input; a failure of the
// platform's primitive throws std::runtime_error.
#include <array>
#include <cstddef>
#include <string_view>

namespace tovra::platform {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view data);

// PBKDF2 with HMAC-SHA-256; fills `out` with `out_len` derived bytes.
void pbkdf2_sha256(std::string_view password, std::string_view salt, unsigned rounds,
                   unsigned char* out, size_t out_len);

// `n` bytes from the system's cryptographically secure random source.
void secure_random(unsigned char* out, size_t n);

}  // namespace tovra::platform
