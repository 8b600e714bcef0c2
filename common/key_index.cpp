/*
 * Hashes key text under a random key held for the whole process. key_hash takes both halves from
 * process_key and runs siphash24, which feeds the text to a SipState in eight-byte blocks, then
 * folds its four words into one.
 */
#include "common/key_index.h"

#include <array>

#include "platform/crypto.h"

namespace tovra {

namespace {

std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// Up to 8 bytes as a little-endian number.
std::uint64_t little_endian(const unsigned char* p, size_t n) {
  std::uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // The two rounds for each block are the 2 of SipHash-2-4; the closing loop runs the 4.
  void absorb(std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  }
};

// Drawn once, on the first key hashed.
const std::array<std::uint64_t, 2>& process_key() {
  // A local static is initialised once even when threads arrive together; hashes already stored
  // depend on the key staying the same.
  static const std::array<std::uint64_t, 2> key = [] {
    unsigned char b[16];
    platform::secure_random(b, sizeof b);
    return std::array<std::uint64_t, 2>{little_endian(b, 8), little_endian(b + 8, 8)};
  }();
  return key;
}

}  // namespace

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t n = data.size();
  const size_t whole = n - n % 8;
  for (size_t i = 0; i < whole; i += 8) s.absorb(little_endian(p + i, 8));
  // This block is absorbed even for empty text. It holds at most seven text bytes, leaving the top
  // byte for the length modulo 256: 11 bytes give one whole block, then three bytes and the number
  // 11.
  s.absorb(little_endian(p + whole, n % 8) | (std::uint64_t{n & 0xff} << 56));
  s.v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t key_hash(std::string_view key) {
  const auto& k = process_key();
  return siphash24(k[0], k[1], key);
}

}  // namespace tovra
