// The kitchen screen: waiting and just-finished orders, marking them ready per order or
// per kitchen station, and the owner's list of stations and couriers.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/api_error.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "sales/sale_lines.h"
#include "sales/sale_rules.h"
#include "store/columns.h"
#include "store/store.h"

namespace tovra {

namespace {

// The screen lists at most this many orders: the waiting ones first, oldest first, then
// as many of the just finished ones as there is room for, newest first. A rush that
// finishes many orders never pushes the waiting ones off the screen.
constexpr int MAX_ORDERS = 80;
constexpr long long ORDER_WINDOW = 12 * 3600;  // orders sold longer ago are off the screen
constexpr long long DONE_WINDOW = 20 * 60;     // finished orders stay this long

constexpr size_t MAX_STATIONS = 3;
constexpr size_t MAX_STATION_CATS = 50;
constexpr size_t MAX_COURIERS = 20;

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

// The first occurrence of each text, in order.
std::vector<std::string> unique_in_order(const std::vector<std::string>& in) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& t : in)
    if (seen.insert(t).second) out.push_back(t);
  return out;
}

// The first `mx` entries of a list-like stored or requested value: a list as it is, a
// non-empty text as its characters, a false value as nothing. A number, true or an object
// is no list. Entries past `mx` are never built: a long text stays cheap.
std::vector<Json> list_entries(const Json& v, const char* what, size_t mx = SIZE_MAX) {
  std::vector<Json> out;
  if (v.is_array()) {
    out.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), mx)));
  } else if (v.is_string()) {
    for (char32_t c : utf8_decode(v.get<std::string>())) {
      if (out.size() == mx) break;
      out.push_back(utf8_encode(std::u32string(1, c)));
    }
  } else if (truthy(v)) {
    throw Failure(FailureKind::type, std::string(what) + " is not a list");
  }
  return out;
}

// Cleaned texts of the first `mx` entries: each by the text rule, empty ones dropped,
// repeats dropped. The cut comes before the cleaning.
std::vector<std::string> clean_names(const std::vector<Json>& entries, size_t mx, size_t len) {
  std::vector<std::string> names;
  for (size_t k = 0; k < entries.size() && k < mx; ++k) {
    std::string t = s(entries[k], len);
    if (!t.empty()) names.push_back(std::move(t));
  }
  return unique_in_order(names);
}

bool is_station_id(const std::string& t) { return t.size() == 2 && t[0] == 's' && t[1] >= '1' && t[1] <= '9'; }

}  // namespace

Json Store::a_kitchen(const Json&, const Caller&) {
  Json r = Json::object();
  r["ok"] = true;
  if (!truthy(field(settings(), "kitchen"))) {
    r["off"] = true;
    r["orders"] = Json::array();
    r["done"] = Json::array();
    return r;
  }
  std::string now_text = now();
  std::string order_limit = shift_time_text(now_text, -ORDER_WINDOW).value_or(now_text);
  std::string done_limit = shift_time_text(now_text, -DONE_WINDOW).value_or(now_text);

  struct Selected {
    Json order;
    int kitchen;
  };
  std::vector<Selected> rows;
  sales::SaleLines lines;  // one query for the lines of every selected sale
  // Waiting orders in sale order, then finished ones newest sale first (ties by the order
  // in which they were stored), so the limit cuts the oldest finished ones first.
  for (Cursor cur = q("SELECT id, no, staff_name, created_at, kitchen, kitchen_at, kitchen_st, courier "
                      "FROM sales WHERE status = 'ok' AND created_at >= ? "
                      "AND (kitchen = 0 OR (kitchen = 1 AND kitchen_at >= ?)) "
                      "ORDER BY kitchen, CASE WHEN kitchen = 0 THEN created_at END, "
                      "CASE WHEN kitchen = 0 THEN rowid END, created_at DESC, rowid DESC LIMIT ?",
                      {order_limit, done_limit, MAX_ORDERS});
       cur.has_row(); cur.step()) {
    Json o = Json::object();
    add_columns(o, cur, 0, {"id", "no", "by", "at"});
    o["ready"] = cur.value(5);
    o["items"] = Json::array();
    o["cr"] = cur.value(7);
    Json st = Json::array();
    for (std::string& id : sales::split_ids(cur.col(6).getString())) st.push_back(std::move(id));
    o["st"] = std::move(st);
    lines.add(cur.col(0).getString(), rows.size());
    rows.push_back({std::move(o), cur.col(4).getInt()});
  }

  lines.read(*this,
             "SELECT i.sale_id, i.name, i.qty, COALESCE(p.category, '') FROM sale_items i "
             "LEFT JOIN products p ON p.id = i.product_id WHERE",
             [&](size_t pos, Cursor& cur) {
               Json line = Json::object();
               add_columns(line, cur, 1, {"n", "q", "c"});
               rows[pos].order["items"].push_back(std::move(line));
             });

  Json orders = Json::array(), done = Json::array();
  for (Selected& row : rows) (row.kitchen == 0 ? orders : done).push_back(std::move(row.order));
  r["now"] = now_text;
  r["orders"] = std::move(orders);
  r["done"] = std::move(done);
  return r;
}

Json Store::a_kitchen_done(const Json& i, const Caller&) {
  std::string id = sales::id_text(field(i, "id"));
  if (!sales::is_sale_id(id)) throw ApiError("Sifariş tapılmadı");
  bool undo = truthy(field(i, "undo"));
  std::string station;
  for (char c : sales::id_text(field(i, "st")))
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) station += c;

  Json r = Json::object();
  r["ok"] = true;
  auto sale = q("SELECT kitchen, kitchen_st FROM sales WHERE id = ?", {id}).fetchone();
  // Not a kitchen order (or no such sale): nothing to mark.
  if (!sale || !((*sale)["kitchen"] == 0 || (*sale)["kitchen"] == 1)) return r;

  if (station.empty()) {
    if (undo) q("UPDATE sales SET kitchen = 0, kitchen_at = NULL, kitchen_st = '' WHERE id = ?", {id});
    else q("UPDATE sales SET kitchen = 1, kitchen_at = ?, kitchen_st = '' WHERE id = ?", {now(), id});
    return r;
  }

  std::vector<std::string> done_list = sales::split_ids(text_form((*sale)["kitchen_st"]));
  if (undo) {
    std::erase(done_list, station);
  } else {
    done_list.push_back(station);
    done_list = unique_in_order(done_list);
  }

  // Which station answers for each category; a category listed by several stations
  // belongs to the last of them.
  std::map<std::string, std::string> station_of;
  for (const Json& st : list_entries(field(settings(), "stations"), "stations")) {
    if (!st.is_object()) throw Failure(FailureKind::type, "a stored kitchen station is not an object");
    std::string st_id = text_form(field(st, "id"));
    for (const Json& cat : list_entries(field(st, "cats"), "station categories")) station_of[text_form(cat)] = st_id;
  }
  std::set<std::string> needed;
  for (Cursor cur = q("SELECT COALESCE(p.category, '') FROM sale_items i LEFT JOIN products p "
                      "ON p.id = i.product_id WHERE i.sale_id = ?",
                      {id});
       cur.has_row(); cur.step()) {
    auto it = station_of.find(cur.col(0).getString());
    if (it != station_of.end()) needed.insert(it->second);
  }
  bool closed = !needed.empty() && std::all_of(needed.begin(), needed.end(), [&](const std::string& n) {
    return std::find(done_list.begin(), done_list.end(), n) != done_list.end();
  });

  std::string joined = join(done_list, ",");
  if (closed) q("UPDATE sales SET kitchen = 1, kitchen_at = ?, kitchen_st = ? WHERE id = ?", {now(), joined, id});
  else q("UPDATE sales SET kitchen = 0, kitchen_at = NULL, kitchen_st = ? WHERE id = ?", {joined, id});
  r["closed"] = closed;
  return r;
}

Json Store::a_printers_save(const Json& i, const Caller&) {
  Json st = settings();

  Json stations = Json::array();
  const Json& given = field(i, "stations");
  if (given.is_array()) {
    for (size_t place = 1; place <= given.size() && place <= MAX_STATIONS; ++place) {
      const Json& e = given[place - 1];
      if (!e.is_object()) continue;
      std::string name = s(field(e, "name"), 30);
      if (name.empty()) continue;
      Json cats = Json::array();
      for (std::string& c : clean_names(list_entries(field(e, "cats"), "cats", MAX_STATION_CATS), MAX_STATION_CATS, 40))
        cats.push_back(std::move(c));
      const Json& id_v = field(e, "id");
      std::string id = id_v.is_null() ? "" : text_form(id_v);
      if (!is_station_id(id)) id = "s" + std::to_string(place);
      Json station = Json::object();
      station["id"] = id;
      station["name"] = name;
      station["cats"] = std::move(cats);
      stations.push_back(std::move(station));
    }
  }
  st["stations"] = std::move(stations);

  const Json& couriers_v = field(i, "couriers");
  std::vector<Json> couriers_in;
  if (couriers_v.is_array()) couriers_in.assign(couriers_v.begin(), couriers_v.end());
  Json couriers = Json::array();
  for (std::string& c : clean_names(couriers_in, MAX_COURIERS, 40)) couriers.push_back(std::move(c));
  st["couriers"] = std::move(couriers);

  save_settings(st);
  return boot();
}

}  // namespace tovra
