#pragma once
// Keys that libstdc++'s 64-bit std::hash<std::string_view> maps to one value, as anyone
// can build them: the tests and benchmarks of the JSON reader's key index use them.
//
// That hash mixes each 8-byte word w of a key into its state h as h = (h ^ f(w)) * m,
// with an invertible f, an odd m and a fixed seed. The two words below have f values that
// differ in the top bit alone, and a top-bit difference passes through the
// multiplication unchanged, so two of them cancel: all keys of the same number of these
// words hash alike as long as the second word occurs an even number of times. Keys of
// n words thus give 2^(n-1) keys of one hash value, whatever the seed.
#include <cstddef>
#include <string>
#include <vector>

namespace tovra::testing {

inline const std::string COLLIDING_WORD_A("R'5=\x07" "4\x0b\n", 8);
inline const std::string COLLIDING_WORD_B("R'x#lNc{", 8);

// `count` distinct keys of `words` words each, all of one std::hash value; `count` must
// not exceed 2^(words - 1).
inline std::vector<std::string> colliding_keys(size_t count, int words = 24) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    std::string key;
    bool odd = false;
    for (int w = 0; w + 1 < words; ++w) {
      bool b = (k >> w) & 1;
      odd ^= b;
      key += b ? COLLIDING_WORD_B : COLLIDING_WORD_A;
    }
    key += odd ? COLLIDING_WORD_B : COLLIDING_WORD_A;  // an even count of the second word
    keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace tovra::testing
