#pragma once
// Finding the members of an object by key while it is read, in time that no choice of
// keys makes quadratic.
//
// Keys are hashed with SipHash-2-4 under a key drawn once per process from the secure
// random source. A fixed hash such as std::hash (MurmurHash with a built-in seed in
// libstdc++) lets anyone build any number of keys of one hash value, and each new key
// would then be compared with every key before it: an object of n such keys costs n²
// comparisons. Without the process's key, keys cannot be chosen to collide.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tovra {

// SipHash-2-4 of `data` under the 128-bit key whose little-endian halves are k0 and k1.
std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::string_view data);

// The hash of an object's key: SipHash-2-4 under this process's random key.
std::uint64_t key_hash(std::string_view key);

// The positions 0, 1, 2, … of a list of distinct keys that grows at its end, found by
// key text. `KeyAt` reads the key at a position (`std::string_view operator()(size_t)`);
// it is called only to confirm a key whose whole 64-bit hash matched.
template <class KeyAt>
class KeyIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Indexes the keys at positions 0 to n - 1, which must differ from each other.
  KeyIndex(KeyAt key_at, size_t n) : key_at_(key_at) {
    size_t capacity = 32;
    while (capacity < 2 * n) capacity *= 2;
    slots_.assign(capacity, Slot{});
    for (size_t i = 0; i < n; ++i) put(Slot{key_hash(key_at_(i)), i});
  }

  // The position of `key` when it is indexed; otherwise `position` is recorded for it
  // (the caller appends the key there) and returned.
  size_t insert(std::string_view key, size_t position) {
    const std::uint64_t h = key_hash(key);
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.position == npos) break;
      if (s.hash == h && key_at_(s.position) == key) return s.position;
    }
    if (2 * (count_ + 1) > slots_.size()) grow();
    put(Slot{h, position});
    return position;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    size_t position = npos;
  };

  // Records a key known to be absent.
  void put(Slot slot) {
    size_t mask = slots_.size() - 1;
    size_t i = slot.hash & mask;
    while (slots_[i].position != npos) i = (i + 1) & mask;
    slots_[i] = slot;
    ++count_;
  }

  // Twice the room, at most half of it used; the stored hashes are reused.
  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    count_ = 0;
    for (const Slot& s : old)
      if (s.position != npos) put(s);
  }

  KeyAt key_at_;
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace tovra
