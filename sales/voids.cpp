// Sale voids ("sale_void"): an owner cancels a stored sale; its goods go back to stock
// while stock keeping is on.
#include "common/api_error.h"
#include "common/numbers.h"
#include "sales/sale_lines.h"
#include "sales/sale_rules.h"
#include "store/store.h"

namespace tovra {

Json Store::a_sale_void(const Json& i, const Caller&) {
  std::string id = sales::id_text(field(i, "id"));
  if (one("SELECT 1 FROM sales WHERE id = ? AND status = 'ok'", {id}).is_null())
    throw ApiError("Satış tapılmadı və ya artıq ləğv edilib");
  // Sent to the hosted edition again, now as void. A day close that already took the
  // sale keeps both its own totals and the sale's z_id.
  q("UPDATE sales SET status = 'void', pushed = 0 WHERE id = ?", {id});
  if (truthy(field(settings(), "stock"))) sales::move_sale_stock(*this, id, true);
  Json r = Json::object();
  r["ok"] = true;
  return r;
}

}  // namespace tovra
