#pragma once
// Copying the columns of a result row into a JSON object under the names a reply uses.
#include <initializer_list>

#include "common/json.h"
#include "store/db.h"

namespace tovra {

// Adds the columns of the current row of `cur`, from column `first` on, to the object
// `out`: the first under keys[0], the next under keys[1], and so on, each valued as
// Cursor::value gives it (so INTEGER stays an integer, REAL a float, NULL null).
inline void add_columns(Json& out, const Cursor& cur, int first, std::initializer_list<const char*> keys) {
  int k = first;
  for (const char* key : keys) out[key] = cur.value(k++);
}

}  // namespace tovra
