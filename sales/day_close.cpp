// The day close (Z): the open day is every sale not yet taken by a close; a close
// freezes its count and takings in a numbered `z` row and ties those sales to it.
#include "common/api_error.h"
#include "common/clock.h"
#include "sales/sale_rules.h"
#include "store/access.h"
#include "store/columns.h"
#include "store/store.h"

namespace tovra {

Json Store::open_day_figures() {
  Cursor cur = q(
      "SELECT COUNT(*), COALESCE(SUM(CASE WHEN method = 'nagd' THEN total END), 0), "
      "COALESCE(SUM(CASE WHEN method = 'kart' THEN total END), 0), COALESCE(SUM(total), 0), "
      "MIN(created_at) FROM sales WHERE z_id IS NULL AND status = 'ok'");
  // Each stored total is finite, their sum need not be: such a day is refused, by the
  // status as by the close, rather than answered with a figure no number holds.
  require_finite_row(cur);
  Json r = Json::object();
  add_columns(r, cur, 0, {"n", "cash", "card", "t", "f"});
  return r;
}

Json Store::a_z_status(const Json&, const Caller&) {
  Json o = open_day_figures();
  Json open = Json::object();
  open["n"] = o["n"];
  open["cash"] = sales::round2(o["cash"]);
  open["card"] = sales::round2(o["card"]);
  open["t"] = sales::round2(o["t"]);
  open["from"] = o["f"];
  Json history = Json::array();
  for (Row& row : q("SELECT no, closed_at, closed_by, cnt, cash, card, total FROM z ORDER BY id DESC LIMIT 10")
                      .fetchall())
    history.push_back(std::move(row));
  Json r = Json::object();
  r["ok"] = true;
  r["open"] = open;
  r["history"] = history;
  return r;
}

Json Store::a_z_close(const Json&, const Caller& who) {
  const Row& staff = who.member();
  // The totals, the void count and the tie below all see the same open sales: the
  // dispatcher's transaction and the Store lock keep uploads out meanwhile.
  Json o = open_day_figures();
  if (o["n"].get<std::int64_t>() == 0) throw ApiError("Bağlanmamış satış yoxdur");
  Json voids = one("SELECT COUNT(*) FROM sales WHERE z_id IS NULL AND status = 'void'");
  Json top = one("SELECT MAX(no) FROM z");
  std::int64_t no = (top.is_number() ? top.get<std::int64_t>() : 0) + 1;
  std::string closed_at = now();
  Json cash = sales::round2(o["cash"]), card = sales::round2(o["card"]), total = sales::round2(o["t"]);
  std::int64_t z_id =
      q("INSERT INTO z(no, opened_at, closed_at, closed_by, cnt, cash, card, total, voids) "
        "VALUES (?,?,?,?,?,?,?,?,?)",
        {no, o["f"], closed_at, staff["name"], o["n"], cash, card, total, voids})
          .lastrowid();
  q("UPDATE sales SET z_id = ? WHERE z_id IS NULL", {z_id});

  Json z = Json::object();
  z["no"] = no;
  z["n"] = o["n"];
  z["cash"] = cash;
  z["card"] = card;
  z["t"] = total;
  z["from"] = o["f"];
  z["to"] = closed_at;
  z["by"] = staff["name"];
  Json r = Json::object();
  r["ok"] = true;
  r["z"] = z;
  return r;
}

}  // namespace tovra
