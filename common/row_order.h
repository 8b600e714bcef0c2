#pragma once
// Putting many rows in the order of their row ids.
#include <cstdint>
#include <utility>
#include <vector>

namespace tovra {

// Sorts pairs of a row id and a value by row id (equal ids keep their order), in time
// linear in their number: a long report puts a few hundred thousand sales in the order
// they were stored, and a comparison sort would cost n log n even when they mostly are.
void sort_by_row_id(std::vector<std::pair<std::int64_t, std::uint32_t>>& rows);

}  // namespace tovra
