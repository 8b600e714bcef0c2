/*
 * Converts bytes to Base64 text and back by regrouping 8-bit bytes as 6-bit digits. Both
 * directions rest on one alphabet: the encoder indexes it, and the decoder uses a reverse table
 * built from it at compile time, so the two cannot drift apart.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

namespace tovra {

namespace {

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t BAD = 0xFF;

// The table has a slot for each byte value, so a lookup by unsigned char stays in range. Bytes
// outside the alphabet, "=" among them, keep BAD, which no digit (0 to 63) can equal.
constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> v{};
  for (auto& x : v) x = BAD;
  for (std::uint8_t k = 0; k < 64; ++k) v[static_cast<unsigned char>(ALPHABET[k])] = k;
  return v;
}
constexpr auto VALUES = make_values();

}  // namespace

std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  // The length is a multiple of four, so a non-empty text has at least four characters and size()
  // - 2 is in range.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t digits = text.size() - pad;  // every one of them must be in the alphabet
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < digits; ++k) {
    std::uint8_t v = VALUES[static_cast<unsigned char>(text[k])];
    if (v == BAD) return std::nullopt;  // outside the alphabet, white space, or "=" inside
    acc = (acc << 6) | v;
    // Counts the bits not yet written out. "TWE=" has three digits: 6 bits, then 12 give "M" and
    // leave 4, then 10 give "a" and leave 2.
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t k = 0;
  for (; k + 3 <= bytes.size(); k += 3) {
    std::uint32_t n = (static_cast<unsigned char>(bytes[k]) << 16) |
                      (static_cast<unsigned char>(bytes[k + 1]) << 8) | static_cast<unsigned char>(bytes[k + 2]);
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(ALPHABET[(n >> 6) & 63]);
    out.push_back(ALPHABET[n & 63]);
  }
  size_t rest = bytes.size() - k;
  // One byte left over gives two digits and "==", as "M" becomes "TQ=="; two bytes give three
  // digits and one "=".
  if (rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(bytes[k]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[k + 1]) << 8;
    out.push_back(ALPHABET[(n >> 18) & 63]);
    out.push_back(ALPHABET[(n >> 12) & 63]);
    out.push_back(rest == 2 ? ALPHABET[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace tovra
