// Rows put in the order of their row ids: the same order a stable comparison sort gives,
// whatever the ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "common/row_order.h"

namespace tovra {
namespace {

using Rows = std::vector<std::pair<std::int64_t, std::uint32_t>>;

// Ids drawn by `id(k)` for n rows, each row's value its place before the sort.
template <class Id>
Rows rows_of(size_t n, Id id) {
  Rows r;
  for (size_t k = 0; k < n; ++k) r.emplace_back(id(k), static_cast<std::uint32_t>(k));
  return r;
}

TEST(SortByRowId, GivesTheOrderOfAStableSortWhateverTheIds) {
  std::mt19937_64 rng(7);
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    Rows rows;
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"a few, some equal", {{5, 0}, {3, 1}, {5, 2}, {-1, 3}, {3, 4}}},
      {"many in order", rows_of(5000, [](size_t k) { return static_cast<std::int64_t>(k) + 100; })},
      {"many stored a little out of order", rows_of(50000, [&](size_t k) { return static_cast<std::int64_t>(k + rng() % 300); })},
      {"many with equal ids", rows_of(3000, [&](size_t) { return static_cast<std::int64_t>(rng() % 40); })},
      {"one stored far from the rest", rows_of(2000, [](size_t k) { return k == 700 ? 9000000000LL : static_cast<std::int64_t>(k); })},
      {"the whole range of ids", rows_of(2000, [&](size_t k) { return k % 3 == 0 ? MIN + static_cast<std::int64_t>(k) : k % 3 == 1 ? MAX - static_cast<std::int64_t>(k) : static_cast<std::int64_t>(rng()); })},
      {"all one id", rows_of(1000, [](size_t) { return std::int64_t{42}; })},
  };
  for (const Case& c : cases) {
    Rows expected = c.rows;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Rows sorted = c.rows;
    sort_by_row_id(sorted);
    EXPECT_EQ(sorted, expected) << c.name;
  }
}

}  // namespace
}  // namespace tovra
