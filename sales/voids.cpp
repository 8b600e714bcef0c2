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
  std::int64_t rowid = 0;
  std::string at;
  {
    Cursor sale = q("SELECT rowid, created_at FROM sales WHERE id = ? AND status = 'ok'", {id});
    if (!sale.has_row()) throw ApiError("Satış tapılmadı və ya artıq ləğv edilib");
    rowid = sale.field(0).getInt64();
    at = sale.field(1).getString();
  }
  const std::int64_t changes_before = report_changes();
  // Sent to the hosted edition again, now as void. A day close that already took the
  // sale keeps both its own totals and the sale's z_id.
  q("UPDATE sales SET status = 'void', pushed = 0 WHERE id = ?", {id});
  if (truthy(field(settings(), "stock"))) sales::move_sale_stock(*this, id, true);
  // The reports' book of the last days takes the void in, rather than being read again
  // from the database: a void comes while the shop sells, and the owner's next report
  // is the one that would wait for that read.
  after_commit([this, rowid, at, changes_before, changes_after = report_changes()] {
    follow_void_in_reports(rowid, at, changes_before, changes_after);
  });
  Json r = Json::object();
  r["ok"] = true;
  return r;
}

}  // namespace tovra
