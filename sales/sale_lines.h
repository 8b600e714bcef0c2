#pragma once
// The lines of a set of sales, read in one query however many sales there are.
#include <string>
#include <unordered_map>

#include "store/store.h"

namespace tovra::sales {

// Collects sale ids with the position of each sale in the caller's list, then reads all
// their lines with one statement.
class SaleLines {
 public:
  void add(const std::string& sale_id, size_t position);
  bool empty() const { return at_.empty(); }

  // Runs `select` (which must name the line table `i` and end its WHERE clause with
  // "i.sale_id IN ..." left to this class) and calls `take(position, cursor)` for every
  // line, in line order. The first column of `select` must be `i.sale_id`.
  template <class Take>
  void read(Store& st, const std::string& select, Take take) const {
    if (at_.empty()) return;
    Cursor cur = st.q(select + " i.sale_id IN (" + placeholders() + ") ORDER BY i.id", ids_);
    for (; cur.has_row(); cur.step()) {
      auto it = at_.find(cur.col(0).getString());
      if (it != at_.end()) take(it->second, cur);
    }
  }

 private:
  // One positional parameter per sale: "?,?,?".
  std::string placeholders() const;
  std::unordered_map<std::string, size_t> at_;
  Args ids_;
};

// Moves the stock of every line of a stored sale that names a product by the line's
// quantity: back up when `back` (a void), down otherwise.
void move_sale_stock(Store& st, const std::string& sale_id, bool back);

}  // namespace tovra::sales
