// Goods-received notes (supplier deliveries) and stock counts.
#include <map>
#include <string>
#include <vector>

#include "catalogue/reading.h"
#include "common/api_error.h"
#include "common/clock.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/text.h"
#include "store/access.h"
#include "store/store.h"

namespace tovra {

using catalogue::id_or_zero;
using catalogue::products_reply;

namespace {

// Saving looks at no more than this many entries of a note.
constexpr size_t NOTE_LINES_LOOKED_AT = 300;
// The list shows the newest notes only.
constexpr int NOTES_LISTED = 150;

// A line that will be received, with the product's values as read before any change.
struct NoteLine {
  std::int64_t product_id;
  std::string name;
  double old_stock;
  double old_cost;
  double qty;
  double cost;
};

// The product's new unit cost after receiving `line`: the weighted average of the stock
// on hand and the delivery, to 4 decimals; without stock on hand the price paid; when
// nothing was paid the old cost. (The caller rounds the result once more, to 2.)
double average_cost(const NoteLine& line) {
  double on_hand = line.old_stock < 0 ? 0 : line.old_stock;
  if (line.cost > 0 && on_hand > 0)
    return round_dec((on_hand * line.old_cost + line.qty * line.cost) / (on_hand + line.qty), 4);
  if (line.cost > 0) return line.cost;
  return line.old_cost;
}

double number_of(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

}  // namespace

Json Store::a_receipt_save(const Json& i, const Caller& who) {
  const Row& owner = who.member();

  std::vector<NoteLine> lines;
  const Json& items = field(i, "items");
  if (items.is_array()) {
    for (size_t k = 0; k < items.size() && k < NOTE_LINES_LOOKED_AT; ++k) {
      const Json& e = items[k];
      if (!e.is_object())
        throw Failure(FailureKind::type, "note line " + std::to_string(k) + " is not an object: " +
                                       utf8_prefix(json_text(e), 40));
      std::int64_t pid = id_or_zero(field(e, "id"));
      double q_in = qty(field(e, "q"));
      double c_in = money(field(e, "c"));
      if (pid <= 0 || !(q_in > 0)) continue;
      auto p = this->q("SELECT id, name, stock, cost FROM products WHERE id = ? AND active = 1", {pid}).fetchone();
      if (!p) continue;
      lines.push_back({(*p)["id"].get<std::int64_t>(), text_form((*p)["name"]), number_of((*p)["stock"]),
                       number_of((*p)["cost"]), q_in, c_in});
    }
  }
  // Refused before a number is drawn, so no number is used up.
  if (lines.empty()) throw ApiError("Qəbul ediləcək mal yoxdur — mal seçin və sayını yazın");

  std::int64_t no = one("SELECT COALESCE(MAX(no), 0) + 1 FROM receipts").get<std::int64_t>();
  double sum = 0;
  for (const NoteLine& l : lines) sum += l.qty * l.cost;
  double total = round_dec(sum, 2);  // once over the lines, not a sum of line totals
  std::string at = now();
  std::int64_t rid =
      q("INSERT INTO receipts(no, created_at, staff_name, supplier, note, total) VALUES (?, ?, ?, ?, ?, ?)",
        {no, at, text_form(owner["name"]), s(field(i, "supplier"), 80), s(field(i, "note"), 200), total})
          .lastrowid();

  for (const NoteLine& l : lines) {
    // Stock is added to the stored value, so several lines of one product add up; the
    // cost of each is worked out from the values read before the note.
    require_finite_row(
        q("UPDATE products SET stock = stock + ?, cost = ?, soldout = 0, updated_at = ? WHERE id = ? RETURNING stock",
          {l.qty, round_dec(average_cost(l), 2), at, l.product_id}));
    q("INSERT INTO receipt_items(receipt_id, product_id, name, qty, cost, total) VALUES (?, ?, ?, ?, ?, ?)",
      {rid, l.product_id, l.name, l.qty, l.cost, round_dec(l.qty * l.cost, 2)});
  }

  // Receiving goods means the shop keeps stock from now on.
  Json st = settings();
  if (!truthy(field(st, "stock"))) {
    st["stock"] = true;
    save_settings(st);
  }

  Json r = boot();
  Json summary = Json::object();
  summary["id"] = rid;
  summary["no"] = no;
  summary["total"] = total;
  r["receipt"] = std::move(summary);
  return r;
}

Json Store::a_receipts(const Json&, const Caller&) {
  Json list = Json::array();
  std::map<std::int64_t, size_t> index;  // note id -> place in the list
  {
    Cursor cur = q(
        "SELECT id, no, created_at, staff_name, supplier, note, total, status FROM receipts "
        "ORDER BY id DESC LIMIT ?",
        {NOTES_LISTED});
    while (auto row = cur.fetchone()) {
      index[(*row)["id"].get<std::int64_t>()] = list.size();
      (*row)["items"] = Json::array();
      list.push_back(std::move(*row));
    }
  }
  if (!index.empty()) {
    // All lines of the listed notes in one query, one placeholder per note.
    std::string sql = "SELECT receipt_id, name, qty, cost, total FROM receipt_items WHERE receipt_id IN (";
    Args ids;
    for (const auto& [id, place] : index) {
      sql += ids.empty() ? "?" : ", ?";
      ids.emplace_back(id);
    }
    sql += ") ORDER BY id";
    for (Cursor cur = q(sql, ids); cur.has_row(); cur.step()) {
      Json line = Json::object();
      line["n"] = cur.value(1);
      line["q"] = cur.value(2);
      line["c"] = cur.value(3);
      line["t"] = cur.value(4);
      list[index.at(cur.value(0).get<std::int64_t>())]["items"].push_back(std::move(line));
    }
  }
  Json r = Json::object();
  r["ok"] = true;
  r["list"] = std::move(list);
  return r;
}

Json Store::a_receipt_void(const Json& i, const Caller&) {
  std::int64_t rid = id_or_zero(field(i, "id"));
  if (one("SELECT 1 FROM receipts WHERE id = ? AND status = 'ok'", {rid}).is_null())
    throw ApiError("Qaimə tapılmadı və ya artıq ləğv edilib");
  q("UPDATE receipts SET status = 'void' WHERE id = ?", {rid});
  std::vector<Row> rows =
      q("SELECT product_id, qty FROM receipt_items WHERE receipt_id = ? AND product_id IS NOT NULL ORDER BY id",
        {rid})
          .fetchall();
  std::string at = now();
  // Whatever the stock switch, retired products too, and below 0 when the goods are sold.
  for (const Row& r : rows)
    require_finite_row(
        q("UPDATE products SET stock = stock - ?, updated_at = ? WHERE id = ? RETURNING stock",
          {r["qty"], at, r["product_id"]}));
  return boot();
}

Json Store::a_stock_set(const Json& i, const Caller&) {
  std::int64_t pid = id_or_zero(field(i, "id"));
  if (one("SELECT 1 FROM products WHERE id = ? AND active = 1", {pid}).is_null()) throw ApiError("Mal tapılmadı");
  q("UPDATE products SET stock = ?, updated_at = ? WHERE id = ?", {qty(field(i, "stock")), now(), pid});
  return products_reply(product_list());
}

}  // namespace tovra
