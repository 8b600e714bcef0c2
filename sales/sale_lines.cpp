/*
 * Builds the id list and placeholder text for a query over many sales, growing list and position
 * map together so their counts match, and shifts product stock by a stored sale's lines.
 */
#include "sales/sale_lines.h"
#include <vector>

namespace tovra::sales {

void SaleLines::add(const std::string& sale_id, size_t position) {
  // A repeated id keeps its first position and adds no second parameter.
  if (at_.emplace(sale_id, position).second) ids_.emplace_back(sale_id);
}

std::string SaleLines::placeholders() const {
  std::string out;
  for (size_t k = 0; k < ids_.size(); ++k) out += k ? ",?" : "?";
  return out;
}

void move_sale_stock(Store& st, const std::string& sale_id, bool back) {
  struct Move {
    std::int64_t product;
    double qty;
  };
  std::vector<Move> moves;  // read first: the cursor holds its statement until it ends
  for (Cursor cur = st.q("SELECT product_id, qty FROM sale_items WHERE sale_id = ? AND product_id IS NOT NULL "
                         "ORDER BY id",
                         {sale_id});
       cur.has_row(); cur.step())
    moves.push_back({cur.col(0).getInt64(), cur.col(1).getDouble()});
  // Two lines with the same product update it twice, once each.
  for (const Move& mv : moves)
    require_finite_row(st.q("UPDATE products SET stock = stock + ? WHERE id = ? RETURNING stock",
                            {back ? mv.qty : -mv.qty, mv.product}));
}

}  // namespace tovra::sales
