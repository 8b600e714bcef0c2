// The "report" action: the sales figures of one period for any staff member; a member
// who is not the owner sees only the sales recorded under their own staff id.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/api_error.h"
#include "common/numbers.h"
#include "sales/calendar.h"
#include "sales/sale_lines.h"
#include "store/access.h"
#include "store/store.h"

namespace tovra {

namespace {

constexpr int TOP_ITEMS = 15;
constexpr int TOP_CATEGORIES = 8;
constexpr int LIST_SALES = 150;
constexpr long long MAX_LISTED_DAYS = 400;
const char* const NO_NAME = "—";
const char* const OTHER_CATEGORY = "Digər";

// A summed amount of the reply. Nothing added gives the whole number 0; anything added
// gives the sum rounded to 2 decimals (plain rounding, never clamped: profit may be
// negative). A sum that no number holds refuses the report as `finite_amount` does.
class Amount {
 public:
  void add(double x) {
    v_ += x;
    any_ = true;
  }
  // A SUM column: NULL (no rows) adds nothing.
  void add(const SQLite::Column& c) {
    if (!c.isNull()) add(c.getDouble());
  }
  bool any() const { return any_; }
  double raw() const { return v_; }
  double rounded() const { return round_dec(finite_amount(v_), 2); }
  Json json() const { return any_ ? Json(rounded()) : Json(0); }

 private:
  double v_ = 0;
  bool any_ = false;
};

Json amount_of(const SQLite::Column& c) {
  Amount a;
  a.add(c);
  return a.json();
}

// The sales of one period, every other sale left out for a restricted report. The SQL
// is put together from fixed fragments only; the bounds and staff id are parameters.
class SaleScope {
 public:
  SaleScope(std::string from, std::string to, bool own, std::int64_t staff_id)
      : from_(std::move(from)), to_(std::move(to)), own_(own), staff_id_(staff_id) {}

  enum class Status { Ok, Void, Either };

  // The condition on sales aliased `s`.
  std::string where(Status status) const {
    std::string w = " WHERE s.created_at >= ? AND s.created_at < ?";
    if (status == Status::Ok) w += " AND s.status = 'ok'";
    if (status == Status::Void) w += " AND s.status = 'void'";
    if (own_) w += " AND s.staff_id = ?";
    return w;
  }
  Args args() const {
    Args a{from_, to_};
    if (own_) a.emplace_back(staff_id_);
    return a;
  }

 private:
  std::string from_, to_;
  bool own_;
  std::int64_t staff_id_;
};

Json totals(Store& st, const SaleScope& scope) {
  std::int64_t n = 0;
  Amount total, cash, card, cost, disc;
  Cursor cur = st.q("SELECT s.method, COUNT(*), SUM(s.total), SUM(s.cost), SUM(s.discount) FROM sales s" +
                        scope.where(SaleScope::Status::Ok) + " GROUP BY s.method",
                    scope.args());
  for (; cur.has_row(); cur.step()) {
    n += cur.col(1).getInt64();
    total.add(cur.col(2));
    (cur.col(0).getString() == "kart" ? card : cash).add(cur.col(2));
    cost.add(cur.col(3));
    disc.add(cur.col(4));
  }
  Json t = Json::object();
  t["n"] = n;
  t["total"] = total.json();
  t["cash"] = cash.json();
  t["card"] = card.json();
  t["cost"] = cost.json();
  t["disc"] = disc.json();
  // Profit and the average rest on the rounded figures, as the till shows them.
  if (total.any() || cost.any())
    t["profit"] = round_dec(total.rounded() - cost.rounded(), 2);
  else
    t["profit"] = 0;
  t["avg"] = n ? Json(round_dec(total.rounded() / static_cast<double>(n), 2)) : Json(0);
  return t;
}

// Count and summed total of the sales of a scope: {"n", "t"}.
Json count_and_sum(Store& st, const SaleScope& scope, SaleScope::Status status) {
  Cursor cur = st.q("SELECT COUNT(*), SUM(s.total) FROM sales s" + scope.where(status), scope.args());
  Json r = Json::object();
  r["n"] = cur.col(0).getInt64();
  r["t"] = amount_of(cur.col(1));
  return r;
}

Json staff_takings(Store& st, const SaleScope& scope) {
  Json out = Json::array();
  Cursor cur =
      st.q("SELECT s.staff_name, COUNT(*), SUM(s.total) FROM sales s" + scope.where(SaleScope::Status::Ok) +
               " GROUP BY s.staff_name ORDER BY SUM(s.total) DESC",
           scope.args());
  for (; cur.has_row(); cur.step()) {
    Json e = Json::object();
    Json name = cur.value(0);
    e["name"] = name.is_string() && name.get_ref<const std::string&>().empty() ? Json(NO_NAME) : name;
    e["n"] = cur.col(1).getInt64();
    e["t"] = amount_of(cur.col(2));
    out.push_back(std::move(e));
  }
  return out;
}

Json courier_takings(Store& st, const SaleScope& scope) {
  Json out = Json::array();
  Cursor cur = st.q(
      "SELECT s.courier, COUNT(*), SUM(s.total), SUM(CASE WHEN s.method <> 'kart' THEN s.total END) "
      "FROM sales s" +
          scope.where(SaleScope::Status::Ok) +
          " AND s.courier <> '' GROUP BY s.courier ORDER BY SUM(s.total) DESC",
      scope.args());
  for (; cur.has_row(); cur.step()) {
    Json e = Json::object();
    e["name"] = cur.value(0);
    e["n"] = cur.col(1).getInt64();
    e["t"] = amount_of(cur.col(2));
    e["cash"] = amount_of(cur.col(3));
    out.push_back(std::move(e));
  }
  return out;
}

// The hour of a stored sale time, from its characters 12 and 13. A time without a
// readable hour of the day is a broken record: the report fails rather than hide it.
int sale_hour(std::string_view created_at) {
  std::string_view digits = created_at.size() > 11 ? created_at.substr(11, 2) : std::string_view();
  auto h = whole_number_text(std::string(digits));
  if (!h || *h < 0 || *h > 23)
    throw Failure(FailureKind::value, "sale time without an hour of the day: " + std::string(created_at));
  return static_cast<int>(*h);
}

// "hours" (24 amounts) and "days" (one per day of the period, at most 400).
std::pair<Json, Json> hours_and_days(Store& st, const SaleScope& scope, long long from_day,
                                     long long to_day) {
  std::vector<Amount> hours(24);
  std::vector<Amount> days(static_cast<size_t>(std::clamp(to_day - from_day, 0LL, MAX_LISTED_DAYS)));
  Cursor cur =
      st.q("SELECT s.created_at, s.total FROM sales s" + scope.where(SaleScope::Status::Ok), scope.args());
  for (; cur.has_row(); cur.step()) {
    SQLite::Column at = cur.col(0);
    std::string_view created(at.getText(), static_cast<size_t>(at.getBytes()));
    double total = cur.col(1).getDouble();
    hours[static_cast<size_t>(sale_hour(created))].add(total);
    if (auto d = calendar::date_of_time_text(created)) {
      long long k = *d - from_day;
      if (k >= 0 && k < static_cast<long long>(days.size())) days[static_cast<size_t>(k)].add(total);
    }
  }
  Json h = Json::array(), d = Json::array();
  for (const Amount& a : hours) h.push_back(a.json());
  for (size_t k = 0; k < days.size(); ++k) {
    Json e = Json::object();
    e["d"] = calendar::date_text(from_day + static_cast<long long>(k));
    e["t"] = days[k].json();
    d.push_back(std::move(e));
  }
  return {std::move(h), std::move(d)};
}

// One group of summed sale lines.
struct LineSum {
  double qty = 0;
  Amount total;
  double order_key() const { return total.raw(); }
};

// The `limit` groups with the highest summed line totals, highest first.
template <class Map>
std::vector<typename Map::const_iterator> highest(const Map& groups, size_t limit) {
  std::vector<typename Map::const_iterator> out;
  for (auto it = groups.begin(); it != groups.end(); ++it) out.push_back(it);
  auto higher = [](const auto& a, const auto& b) { return a->second.order_key() > b->second.order_key(); };
  if (out.size() > limit) {
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(limit), out.end(), higher);
    out.resize(limit);
  } else {
    std::sort(out.begin(), out.end(), higher);
  }
  return out;
}

// "top" (by the line name stored at sale time) and "cats" (by the current category of
// the line's product), summed in one pass over the lines of the period's sales. A line
// without a product, with a product that is not found, or with an empty category counts
// as "Digər".
std::pair<Json, Json> top_and_categories(Store& st, const SaleScope& scope) {
  std::unordered_map<std::string, LineSum> by_name, by_category;
  Cursor cur = st.q(
      "SELECT i.name, i.qty, i.total, p.category "
      "FROM sales s JOIN sale_items i ON i.sale_id = s.id LEFT JOIN products p ON p.id = i.product_id" +
          scope.where(SaleScope::Status::Ok),
      scope.args());
  std::string key;
  for (; cur.has_row(); cur.step()) {
    const double qty = cur.col(1).getDouble(), total = cur.col(2).getDouble();
    SQLite::Column name = cur.col(0);
    key.assign(name.getText(), static_cast<size_t>(name.getBytes()));
    LineSum& item = by_name[key];
    item.qty += qty;
    item.total.add(total);
    SQLite::Column category = cur.col(3);
    if (category.isNull() || category.getBytes() == 0)
      key = OTHER_CATEGORY;
    else
      key.assign(category.getText(), static_cast<size_t>(category.getBytes()));
    by_category[key].total.add(total);
  }
  Json top = Json::array(), cats = Json::array();
  for (auto it : highest(by_name, TOP_ITEMS)) {
    Json e = Json::object();
    e["name"] = it->first;
    e["q"] = finite_amount(it->second.qty);  // summed as stored, not rounded
    e["t"] = it->second.total.json();
    top.push_back(std::move(e));
  }
  for (auto it : highest(by_category, TOP_CATEGORIES)) {
    Json e = Json::object();
    e["c"] = it->first;
    e["t"] = it->second.total.json();
    cats.push_back(std::move(e));
  }
  return {std::move(top), std::move(cats)};
}

// The newest sales of either status with their lines, read in one query for all.
Json sale_list(Store& st, const SaleScope& scope) {
  static const char* keys[] = {"id",       "no",     "staff_name", "method", "total",
                               "discount", "status", "created_at", "courier"};
  Json out = Json::array();
  sales::SaleLines lines;
  {
    Cursor cur = st.q(
        "SELECT s.id, s.no, s.staff_name, s.method, s.total, s.discount, s.status, s.created_at, s.courier "
        "FROM sales s" +
            scope.where(SaleScope::Status::Either) + " ORDER BY s.created_at DESC LIMIT " +
            std::to_string(LIST_SALES),
        scope.args());
    for (; cur.has_row(); cur.step()) {
      Json e = Json::object();
      for (int k = 0; k < 9; ++k) e[keys[k]] = cur.value(k);
      e["items"] = Json::array();
      lines.add(cur.col(0).getString(), out.size());
      out.push_back(std::move(e));
    }
  }
  lines.read(st, "SELECT i.sale_id, i.name, i.qty, i.price, i.total FROM sale_items i WHERE",
             [&](size_t pos, Cursor& cur) {
               Json line = Json::object();
               line["n"] = cur.value(1);
               line["q"] = cur.value(2);
               line["pr"] = cur.value(3);
               line["t"] = cur.value(4);
               out[pos]["items"].push_back(std::move(line));
             });
  return out;
}

}  // namespace

Json Store::a_report(const Json& i, const Caller& who) {
  const Row& member = who.member();
  Period per = report_period(i);
  const bool own = member["role"] != "owner";
  const std::int64_t staff_id = member["id"].get<std::int64_t>();

  const long long from_day = *calendar::date_of_time_text(per.from);
  const long long to_day = *calendar::date_of_time_text(per.to);
  SaleScope scope(per.from, per.to, own, staff_id);

  Json tot = totals(*this, scope);
  tot["voids"] = count_and_sum(*this, scope, SaleScope::Status::Void);
  auto [top, cats] = top_and_categories(*this, scope);
  Json staff = staff_takings(*this, scope);
  Json couriers = courier_takings(*this, scope);
  auto [hours, days] = hours_and_days(*this, scope, from_day, to_day);
  // The previous period is as long as this one and ends where it begins.
  const long long prev_from = from_day - (to_day - from_day);
  Json prev = count_and_sum(*this, SaleScope(calendar::midnight_text(prev_from), per.from, own, staff_id),
                            SaleScope::Status::Ok);
  Json list = sale_list(*this, scope);

  Json r = Json::object();
  r["ok"] = true;
  r["p"] = per.p;
  r["from"] = per.from;
  r["to"] = per.to;
  r["own"] = own;
  r["tot"] = std::move(tot);
  r["top"] = std::move(top);
  r["staff"] = std::move(staff);
  r["couriers"] = std::move(couriers);
  r["hours"] = std::move(hours);
  r["days"] = std::move(days);
  r["cats"] = std::move(cats);
  r["prev"] = std::move(prev);
  r["list"] = std::move(list);
  return r;
}

}  // namespace tovra
