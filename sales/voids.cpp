// Sale voids ("sale_void"): an owner cancels a stored sale; its goods go back to stock
// while stock keeping is on.
#include "sales/sale_rules.h"
#include "store/numbers.h"
#include "store/store.h"

namespace tovra {

Json Store::a_sale_void(const Json& i, const Headers& h, const std::string&) {
  _auth(h);
  _staff(h, true);
  std::string id = sales::id_text(field(i, "id"));
  if (one("SELECT 1 FROM sales WHERE id = ? AND status = 'ok'", {id}).is_null())
    throw ApiError("Satış tapılmadı və ya artıq ləğv edilib");
  // Sent to the hosted edition again, now as void. A day close that already took the
  // sale keeps both its own totals and the sale's z_id.
  q("UPDATE sales SET status = 'void', pushed = 0 WHERE id = ?", {id});
  if (truthy(field(settings(), "stock"))) {
    struct Move {
      std::int64_t product;
      double qty;
    };
    std::vector<Move> moves;
    for (Cursor cur = q("SELECT product_id, qty FROM sale_items WHERE sale_id = ? AND product_id IS NOT NULL "
                        "ORDER BY id",
                        {id});
         cur.has_row(); cur.step())
      moves.push_back({cur.col(0).getInt64(), cur.col(1).getDouble()});
    for (const Move& mv : moves)
      require_finite_row(q("UPDATE products SET stock = stock + ? WHERE id = ? RETURNING stock", {mv.qty, mv.product}));
  }
  Json r = Json::object();
  r["ok"] = true;
  return r;
}

}  // namespace tovra
