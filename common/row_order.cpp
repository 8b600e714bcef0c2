#include "common/row_order.h"

#include <algorithm>
#include <array>

namespace tovra {

namespace {

// Below this many rows a comparison sort is as quick as the passes' set-up.
constexpr size_t FEW_ROWS = 256;
// Each pass orders by this many bits of the id: its counts stay in the first-level cache.
constexpr int DIGIT_BITS = 11;
constexpr std::uint64_t DIGIT_MASK = (1u << DIGIT_BITS) - 1;

}  // namespace

void sort_by_row_id(std::vector<std::pair<std::int64_t, std::uint32_t>>& rows) {
  if (rows.size() < FEW_ROWS) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return;
  }
  auto [lo, hi] = std::minmax_element(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::int64_t least = lo->first;
  // The ids as distances from the least one, so that negative ids and wide ranges order alike.
  const std::uint64_t span = static_cast<std::uint64_t>(hi->first) - static_cast<std::uint64_t>(least);
  auto distance = [least](std::int64_t id) { return static_cast<std::uint64_t>(id) - static_cast<std::uint64_t>(least); };
  std::vector<std::pair<std::int64_t, std::uint32_t>> other(rows.size());
  // Least significant digit first; each pass keeps the order of the one before among equals.
  for (int shift = 0; shift < 64 && (span >> shift) != 0; shift += DIGIT_BITS) {
    std::array<size_t, DIGIT_MASK + 2> start{};
    for (const auto& r : rows) ++start[((distance(r.first) >> shift) & DIGIT_MASK) + 1];
    for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const auto& r : rows) other[start[(distance(r.first) >> shift) & DIGIT_MASK]++] = r;
    rows.swap(other);
  }
}

}  // namespace tovra
