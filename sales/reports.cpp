// The "report" action: the sales figures of one period for any staff member; a member
// who is not the owner sees only the sales recorded under their own staff id.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/api_error.h"
#include "common/numbers.h"
#include "common/clock.h"
#include "common/row_order.h"
#include "platform/free_memory.h"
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
  bool any() const { return any_; }
  double raw() const { return v_; }
  double rounded() const { return round_dec(finite_amount(v_), 2); }
  Json json() const { return any_ ? Json(rounded()) : Json(0); }

 private:
  double v_ = 0;
  bool any_ = false;
};

// The sales of one period, every other sale left out for a restricted report. The SQL
// is put together from fixed fragments only; the bounds and staff id are parameters.
// Only the sales stored up to row id `last_sale` count: those stored after the report
// began are left out.
class SaleScope {
 public:
  SaleScope(std::string from, std::string to, bool own, std::int64_t staff_id, std::int64_t last_sale)
      : from_(std::move(from)), to_(std::move(to)), own_(own), staff_id_(staff_id), last_sale_(last_sale) {}

  enum class Status { Ok, Either };

  // The same sales from the time `from` on.
  SaleScope starting(std::string from) const {
    SaleScope s = *this;
    s.from_ = std::move(from);
    return s;
  }
  // The same sales from `from` to `to`.
  SaleScope between(std::string from, std::string to) const {
    SaleScope s = starting(std::move(from));
    s.to_ = std::move(to);
    return s;
  }
  const std::string& from() const { return from_; }

  // The condition on sales aliased `s`. The row id bound is kept off any index (`+`), so
  // the sales are always found by their time.
  std::string where(Status status) const {
    std::string w = " WHERE s.created_at >= ? AND s.created_at < ? AND +s.rowid <= ?";
    if (status == Status::Ok) w += " AND s.status = 'ok'";
    if (own_) w += " AND s.staff_id = ?";
    return w;
  }
  Args args() const {
    Args a{from_, to_, last_sale_};
    if (own_) a.emplace_back(staff_id_);
    return a;
  }

 private:
  std::string from_, to_;
  bool own_;
  std::int64_t staff_id_;
  std::int64_t last_sale_;
};

std::string_view text_of(const SQLite::Column& c) {
  const char* t = c.getText();
  return std::string_view(t, static_cast<size_t>(c.getBytes()));
}

constexpr std::chrono::microseconds STEP_PAUSE{500};
// A step ends at this time, or at its count of rows, whichever comes first: on a busy
// machine rows cost more.
constexpr std::chrono::milliseconds STEP_TIME{20};

// Thrown by a step that finds changed a row the report read in an earlier step.
struct ReportRestart {};
// Thrown by a step of the book's maker once the Store closes.
struct MakerStopped {};

// The report's reads, in steps. Each step holds the Store lock and first checks that no
// row the report reads has changed since the report began (a count the database keeps,
// see the schema); between steps the lock is let go, so the tills' sales go on. Sales
// stored meanwhile are left out by their row id. In one hold, the lock is held from the
// first step to the last.
class Steps {
 public:
  // `stop`, when given, ends the reads at their next step (MakerStopped) once it is set;
  // `give_way`, when given, is called before each step with the lock let go; it tells
  // whether that step ends as soon as anybody waits for the lock or a device's request
  // comes (not when it has waited for requests its longest: that step runs whole, so
  // that the reads go on). Without
  // `restart_on_change` the reads go on whatever changed meanwhile: the book's maker
  // reads so, and its book counts as made at the count of its start (see Book::make).
  Steps(Store& st, bool one_hold, const std::atomic<bool>* stop = nullptr, std::function<bool()> give_way = {},
        bool restart_on_change = true)
      : st_(st), stop_(stop), give_way_(std::move(give_way)), restart_on_change_(restart_on_change) {
    if (one_hold) hold_ = std::unique_lock(st.lock());
    std::lock_guard g(st.lock());
    changes_ = count_changes();
    const Json last = st.one("SELECT MAX(rowid) FROM sales");
    last_sale_ = last.is_number_integer() ? last.get<std::int64_t>() : 0;
  }

  // The lock for one step; throws ReportRestart when a row read has changed (unless the
  // reads go on whatever changed).
  std::unique_lock<StoreLock> step() {
    if (!hold_.owns_lock()) {
      // A thread waiting for the lock is woken when it is let go, but this one, taking
      // it again at once, would beat it to it step after step: the pause lets it in.
      std::this_thread::sleep_for(STEP_PAUSE);
      yields_ = give_way_ && give_way_();
      if (st_.deps().between_report_steps) st_.deps().between_report_steps();
    }
    if (stop_ && stop_->load()) throw MakerStopped{};
    std::unique_lock g(st_.lock());
    if (restart_on_change_ && count_changes() != changes_) throw ReportRestart{};
    began_ = std::chrono::steady_clock::now();
    return g;
  }

  // Whether the step that has read `rows` rows is done, `limit` being its count. The
  // clock is read at every 64th question; so is, for steps that give way, whether anybody
  // waits for the Store lock (a till, the window, a checkpoint) or a device's request has
  // come: the step ends then, so that they wait for a few rows at the most.
  bool done(std::int64_t rows, std::int64_t limit) {
    if (rows >= limit) return true;
    if (++asked_ % 64 != 0) return false;
    if (yields_ && rows > 0 && (st_.lock().waiting() > 0 || st_.requests_under_way() > 0)) return true;
    return std::chrono::steady_clock::now() - began_ >= STEP_TIME;
  }

  Store& store() { return st_; }
  std::int64_t last_sale() const { return last_sale_; }
  // The count of changes to what reports read, as of the report's start.
  std::int64_t changes() const { return changes_; }
  std::int64_t sales_per_step() const { return std::max<std::int64_t>(1, st_.deps().report_sales_per_step); }
  std::int64_t lines_per_step() const { return std::max<std::int64_t>(1, st_.deps().report_lines_per_step); }

 private:
  std::int64_t count_changes() { return st_.report_changes(); }

  Store& st_;
  const std::atomic<bool>* stop_;
  const std::function<bool()> give_way_;
  const bool restart_on_change_;
  bool yields_ = false;  // this step ends when anybody waits or a request comes
  std::unique_lock<StoreLock> hold_;
  std::int64_t changes_ = 0;
  std::int64_t last_sale_ = 0;
  std::chrono::steady_clock::time_point began_{};
  std::uint64_t asked_ = 0;
};

// Reads the sales of `scope` by time, `columns` after `created_at` (column 0), in steps
// of about `sales_per_step` sales: a step ends only where the second changes, so the
// next one starts at that second and no sale is read twice or passed over. `per_row` is
// told the sale's time and whether it is the first sale of its second.
template <class PerRow>
void sales_by_time(Steps& steps, const SaleScope& scope, SaleScope::Status status, const std::string& columns,
                   PerRow&& per_row, const char* index = nullptr) {
  const std::string sql = "SELECT s.created_at, " + columns + " FROM sales s" +
                          (index ? std::string(" INDEXED BY ") + index : std::string()) + scope.where(status) +
                          " ORDER BY s.created_at";
  std::string from = scope.from();
  std::string last_at;
  for (bool more = true; more;) {
    auto lock = steps.step();
    more = false;
    std::int64_t n = 0;
    for (Cursor cur = steps.store().q(sql, scope.starting(from).args()); cur.has_row(); cur.step()) {
      const std::string_view at = text_of(cur.field(0));
      const bool new_second = at != last_at;
      if (new_second) {
        if (steps.done(n, steps.sales_per_step())) {
          from.assign(at);
          more = true;
          break;
        }
        last_at.assign(at);
      }
      per_row(cur, at, new_second);
      ++n;
    }
  }
}

// Count and summed total of the "ok" sales of a scope: {"n", "t"}. Read from the index of
// "ok" sales alone; it holds the sales of one second in an order of its own, so each
// second's are added in the order they were stored, as a read by sale time gives them.
Json count_and_sum(Steps& steps, const SaleScope& scope) {
  std::int64_t n = 0;
  Amount t;
  std::vector<std::pair<std::int64_t, double>> second;  // row id and total
  auto add_second = [&] {
    if (second.size() > 1) std::sort(second.begin(), second.end());
    for (const auto& [rowid, total] : second) t.add(total);
    n += static_cast<std::int64_t>(second.size());
    second.clear();
  };
  sales_by_time(
      steps, scope, SaleScope::Status::Ok, "s.rowid, s.total",
      [&](Cursor& cur, std::string_view, bool new_second) {
        if (new_second) add_second();
        second.emplace_back(cur.field(1).getInt64(), cur.field(2).getDouble());
      },
      "idx_sales_ok_at");
  add_second();
  Json r = Json::object();
  r["n"] = n;
  r["t"] = t.json();
  return r;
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

// Count and summed amounts of one group of sales.
struct Takings {
  std::int64_t n = 0;
  Amount t, cash;
};

// The groups of `groups` ordered by their summed total, highest first; equal sums by
// name.
using TakingsMap = std::map<std::string, Takings, std::less<>>;
std::vector<TakingsMap::const_iterator> by_takings(const TakingsMap& groups) {
  std::vector<TakingsMap::const_iterator> out;
  for (auto it = groups.begin(); it != groups.end(); ++it) out.push_back(it);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->second.t.raw() > b->second.t.raw(); });
  return out;
}

// One sale as the sums read it: its row id, time, status, method, total, cost, discount,
// staff member's and courier's names, and its id.
struct SaleFields {
  std::int64_t rowid = 0;
  std::string_view at, status, method, staff_name, courier, id;
  double total = 0, cost = 0, discount = 0;
};

// The columns of a sale the sums read, aliased `s`, and the fields of a row of them.
constexpr const char* SALE_COLUMNS =
    "s.rowid, s.status, s.method, s.total, s.cost, s.discount, s.staff_name, s.courier, s.id";
SaleFields sale_fields(Cursor& cur, std::string_view at) {
  SaleFields f;
  f.at = at;
  f.rowid = cur.field(1).getInt64();
  f.status = text_of(cur.field(2));
  f.method = text_of(cur.field(3));
  f.total = cur.field(4).getDouble();
  f.cost = cur.field(5).getDouble();
  f.discount = cur.field(6).getDouble();
  f.staff_name = text_of(cur.field(7));
  f.courier = text_of(cur.field(8));
  f.id = text_of(cur.field(9));
  return f;
}

// Everything the report sums over the period's sales themselves, in one pass over them:
// "tot" with its voids, "staff", "couriers", "hours" and "days", and the order of the
// sales (by sale time, sales of the same second as they were stored), which the lines
// and the list follow.
class SalePass {
 public:
  SalePass() : SalePass(0, 0) {}
  SalePass(long long from_day, long long to_day)
      : from_day_(from_day),
        hours_(24),
        days_(static_cast<size_t>(std::clamp(to_day - from_day, 0LL, MAX_LISTED_DAYS))) {}

  // Adds the sales of `scope` after those read so far, which all come before them.
  void read(Steps& steps, const SaleScope& scope) {
    size_t run = order_.size();  // where the sales of the current second begin in `order_`
    sales_by_time(steps, scope, SaleScope::Status::Either, SALE_COLUMNS,
                  [&](Cursor& cur, std::string_view at, bool new_second) {
                    if (new_second) {
                      sort_run(run);
                      run = order_.size();
                    }
                    add(sale_fields(cur, at));
                  });
    sort_run(run);
  }

  // Adds one sale after those added so far, which all come before it in report order.
  void add(const SaleFields& f) {
    Sale sale{f.rowid, NOT_OK};
    if (f.status == "ok") {
      sale.ok = static_cast<std::uint32_t>(ok_ids_.size());
      ok_ids_.push_back({static_cast<std::uint32_t>(id_text_.size()), static_cast<std::uint32_t>(f.id.size())});
      id_text_.append(f.id);
      add_ok(f);
    } else if (f.status == "void") {
      ++voids_n_;
      voids_t_.add(f.total);
    }
    order_.push_back(sale);
  }

  Json totals() const {
    Json t = Json::object();
    t["n"] = n_;
    t["total"] = total_.json();
    t["cash"] = cash_.json();
    t["card"] = card_.json();
    t["cost"] = cost_.json();
    t["disc"] = disc_.json();
    // Profit and the average rest on the rounded figures, as the till shows them.
    if (total_.any() || cost_.any())
      t["profit"] = round_dec(total_.rounded() - cost_.rounded(), 2);
    else
      t["profit"] = 0;
    t["avg"] = n_ ? Json(round_dec(total_.rounded() / static_cast<double>(n_), 2)) : Json(0);
    Json v = Json::object();
    v["n"] = voids_n_;
    v["t"] = voids_t_.json();
    t["voids"] = std::move(v);
    return t;
  }

  Json staff() const {
    Json out = Json::array();
    for (auto it : by_takings(staff_)) {
      Json e = Json::object();
      e["name"] = it->first.empty() ? std::string(NO_NAME) : it->first;
      e["n"] = it->second.n;
      e["t"] = it->second.t.json();
      out.push_back(std::move(e));
    }
    return out;
  }

  Json couriers() const {
    Json out = Json::array();
    for (auto it : by_takings(couriers_)) {
      Json e = Json::object();
      e["name"] = it->first;
      e["n"] = it->second.n;
      e["t"] = it->second.t.json();
      e["cash"] = it->second.cash.json();
      out.push_back(std::move(e));
    }
    return out;
  }

  Json hours() const {
    Json h = Json::array();
    for (const Amount& a : hours_) h.push_back(a.json());
    return h;
  }

  Json days() const {
    Json d = Json::array();
    for (size_t k = 0; k < days_.size(); ++k) {
      Json e = Json::object();
      e["d"] = calendar::date_text(from_day_ + static_cast<long long>(k));
      e["t"] = days_[k].json();
      d.push_back(std::move(e));
    }
    return d;
  }

  // The "ok" sales in report order, each with its id and row id.
  struct OkSale {
    std::string_view id;
    std::int64_t rowid;
  };
  std::vector<OkSale> ok_in_order() const {
    std::vector<OkSale> out;
    out.reserve(ok_ids_.size());
    for (const Sale& s : order_)
      if (s.ok != NOT_OK)
        out.push_back({std::string_view(id_text_).substr(ok_ids_[s.ok].first, ok_ids_[s.ok].second), s.rowid});
    return out;
  }

  // Keeps of the sales read so far only the newest `n`, for the list, and none of them
  // for `ok_in_order`: their lines are summed already. The sums stay.
  void keep_only_newest(size_t n) {
    if (order_.size() > n) order_.erase(order_.begin(), order_.end() - static_cast<std::ptrdiff_t>(n));
    for (Sale& s : order_) s.ok = NOT_OK;
    id_text_.clear();
    ok_ids_.clear();
  }

  // The row ids of the newest `n` sales of either status, newest first.
  std::vector<std::int64_t> newest(size_t n) const {
    std::vector<std::int64_t> out;
    for (auto it = order_.rbegin(); it != order_.rend() && out.size() < n; ++it) out.push_back(it->rowid);
    return out;
  }

 private:
  static constexpr std::uint32_t NOT_OK = UINT32_MAX;
  struct Sale {
    std::int64_t rowid;
    std::uint32_t ok;  // index in ok_ids_, or NOT_OK
  };

  void add_ok(const SaleFields& f) {
    const double total = f.total;
    const bool card = f.method == "kart";
    ++n_;
    total_.add(total);
    (card ? card_ : cash_).add(total);
    cost_.add(f.cost);
    disc_.add(f.discount);

    Takings& member = group(staff_, f.staff_name);
    ++member.n;
    member.t.add(total);
    if (!f.courier.empty()) {
      Takings& c = group(couriers_, f.courier);
      ++c.n;
      c.t.add(total);
      if (!card) c.cash.add(total);
    }

    // The sales come by time, so the hour and the day are read again only when they change.
    const std::string_view at = f.at;
    if (!hour_known_ || at.size() <= 12 || at.substr(11, 2) != std::string_view(last_hour_text_, 2)) {
      last_hour_ = sale_hour(at);
      hour_known_ = at.size() > 12;
      last_hour_text_[0] = at[11];
      last_hour_text_[1] = at[12];
    }
    hours_[static_cast<size_t>(last_hour_)].add(total);
    if (at.substr(0, 10) != last_date_text_) {
      last_date_text_.assign(at.substr(0, 10));
      std::optional<long long> d = calendar::date_of_time_text(at);
      last_day_ = d ? *d - from_day_ : -1;
    }
    if (last_day_ >= 0 && last_day_ < static_cast<long long>(days_.size())) days_[static_cast<size_t>(last_day_)].add(total);
  }

  static Takings& group(TakingsMap& groups, std::string_view name) {
    auto it = groups.find(name);
    if (it == groups.end()) it = groups.emplace(std::string(name), Takings{}).first;
    return it->second;
  }

  // Sales of the same second come in index order; they are put in the order they were
  // stored, as a read by sale time alone gives them.
  void sort_run(size_t run) {
    if (order_.size() - run > 1)
      std::sort(order_.begin() + static_cast<std::ptrdiff_t>(run), order_.end(),
                [](const Sale& a, const Sale& b) { return a.rowid < b.rowid; });
  }

  long long from_day_;
  std::vector<Sale> order_;
  std::string id_text_;                                       // the ids of the "ok" sales, one after the other
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ok_ids_;  // where each is in id_text_
  std::int64_t n_ = 0, voids_n_ = 0;
  Amount total_, cash_, card_, cost_, disc_, voids_t_;
  TakingsMap staff_, couriers_;
  bool hour_known_ = false;
  char last_hour_text_[2] = {0, 0};
  int last_hour_ = 0;
  std::string last_date_text_ = "-";
  long long last_day_ = -1;
  std::vector<Amount> hours_, days_;
};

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

// Small numbers for the few distinct texts of many rows (line names, categories).
class TextIds {
 public:
  std::uint32_t id(std::string_view t) {
    auto it = ids_.find(t);
    if (it != ids_.end()) return it->second;
    texts_.emplace_back(t);
    auto id = static_cast<std::uint32_t>(texts_.size() - 1);
    ids_.emplace(texts_.back(), id);
    return id;
  }
  const std::string& text(std::uint32_t id) const { return texts_[id]; }
  size_t size() const { return texts_.size(); }

 private:
  std::deque<std::string> texts_;  // stable: the map's keys point into it
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// A run of the sales' row ids this far apart holds about a month of sales: a sale whose
// row id is further than this from every other sale of the period (one stored long
// after it was made, or with a till's clock far off) has its lines looked up alone
// rather than widening the stretch of lines read in order.
constexpr std::int64_t MAX_ROWID_GAP = 20000;
constexpr size_t IDS_PER_LOOKUP = 500;

// The "ok" sales of the period by their ids: an open-addressing table of their places,
// built and searched without an allocation per sale.
class SaleIndex {
 public:
  explicit SaleIndex(const std::vector<SalePass::OkSale>& sales) : sales_(sales) {
    size_t size = 16;
    while (size < sales.size() * 2) size *= 2;
    mask_ = size - 1;
    slots_.assign(size, EMPTY);
    for (std::uint32_t p = 0; p < sales.size(); ++p) {
      size_t k = slot(sales[p].id);
      while (slots_[k] != EMPTY) k = (k + 1) & mask_;
      slots_[k] = p;
    }
  }
  std::optional<std::uint32_t> find(std::string_view id) const {
    for (size_t k = slot(id); slots_[k] != EMPTY; k = (k + 1) & mask_)
      if (sales_[slots_[k]].id == id) return slots_[k];
    return std::nullopt;
  }

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  size_t slot(std::string_view id) const { return std::hash<std::string_view>{}(id) & mask_; }
  const std::vector<SalePass::OkSale>& sales_;
  size_t mask_;
  std::vector<std::uint32_t> slots_;
};

// Each product's category by its id, as the report read them.
using ProductCategories = std::vector<std::pair<std::int64_t, std::string>>;
ProductCategories read_categories(Steps& steps) {
  auto lock = steps.step();
  ProductCategories out;
  for (Cursor cur = steps.store().q("SELECT id, category FROM products ORDER BY id"); cur.has_row(); cur.step())
    out.emplace_back(cur.field(0).getInt64(), std::string(text_of(cur.field(1))));
  return out;
}

// One line of an "ok" sale of the period, as the sums need it.
struct PeriodLine {
  std::uint32_t place;  // the sale's place in report order
  std::uint32_t name, category;
  double qty, total;
};

// Reads the lines of the period's "ok" sales. A sale's lines are stored right after it,
// in the same transaction under the Store lock, so they are a run of consecutive line
// ids, and the sales stored one after the other have their runs one after the other:
// the lines of the sales stored from A to B are the lines from A's first to B's last,
// read in line id order without a lookup per sale (those of other sales in between are
// passed over). A sale found there with no line, and each sale stored far from the others,
// has its lines looked up by its id.
class PeriodLines {
 public:
  PeriodLines(Steps& steps, const std::vector<SalePass::OkSale>& sales, const ProductCategories& categories,
              TextIds& texts)
      : steps_(steps), st_(steps.store()), sales_(sales), place_of_(sales), texts_(texts) {
    other_ = texts_.id(OTHER_CATEGORY);
    for (const auto& [id, c] : categories) products_[id].category = c.empty() ? other_ : texts_.id(c);
    found_.assign(sales.size(), false);
    lines_.reserve(sales.size() * 3);
  }

  void read() {
    std::vector<std::pair<std::int64_t, std::uint32_t>> by_rowid;
    by_rowid.reserve(sales_.size());
    for (std::uint32_t p = 0; p < sales_.size(); ++p) by_rowid.emplace_back(sales_[p].rowid, p);
    sort_by_row_id(by_rowid);
    size_t first = 0, last = by_rowid.size();  // the stored-together stretch [first, last)
    while (last - first > 1 && by_rowid[first + 1].first - by_rowid[first].first > MAX_ROWID_GAP) ++first;
    while (last - first > 1 && by_rowid[last - 1].first - by_rowid[last - 2].first > MAX_ROWID_GAP) --last;
    if (first < last) read_stretch(by_rowid, first, last);
    std::vector<std::uint32_t> alone;
    for (std::uint32_t p = 0; p < sales_.size(); ++p)
      if (!found_[p]) alone.push_back(p);
    for (size_t k = 0; k < alone.size(); k += IDS_PER_LOOKUP) {
      auto lock = steps_.step();
      look_up(alone, k, std::min(alone.size(), k + IDS_PER_LOOKUP));
    }
  }

  const std::vector<PeriodLine>& lines() const { return lines_; }

  // The lines' places in `lines()`, sale by sale in report order, each sale's in the order
  // they were read: a stable counting sort by the sale's place.
  std::vector<std::uint32_t> in_report_order() const {
    std::vector<std::uint32_t> start(sales_.size() + 1, 0);
    for (const PeriodLine& ln : lines_) ++start[ln.place + 1];
    for (size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
    std::vector<std::uint32_t> in_order(lines_.size());
    for (std::uint32_t k = 0; k < lines_.size(); ++k) in_order[start[lines_[k].place]++] = k;
    return in_order;
  }

 private:
  // The lines from the first line of the sale stored first to the last line of the one
  // stored last; a sale without lines at either end moves that end inwards.
  void read_stretch(const std::vector<std::pair<std::int64_t, std::uint32_t>>& by_rowid, size_t first, size_t last) {
    std::optional<std::int64_t> lo, hi;
    {
      auto lock = steps_.step();
      for (size_t k = first; k < last && !lo; ++k) lo = line_id("MIN", sales_[by_rowid[k].second].id);
      for (size_t k = last; k > first && !hi; --k) hi = line_id("MAX", sales_[by_rowid[k - 1].second].id);
    }
    if (!lo || !hi) return;
    std::string last_sale;
    std::optional<std::uint32_t> place;
    // The lines come in the order their sales were stored: the sale expected next is
    // tried before the table of ids, whose look-ups land all over memory.
    size_t next = first;
    const std::int64_t per_step = steps_.lines_per_step();
    for (std::int64_t from = *lo; from <= *hi;) {
      auto lock = steps_.step();
      std::int64_t n = 0;
      Cursor cur = st_.q("SELECT sale_id, name, qty, total, product_id, id FROM sale_items WHERE id BETWEEN ? AND ? "
                         "ORDER BY id",
                         {from, *hi});
      for (; cur.has_row(); cur.step()) {
        if (steps_.done(n++, per_step)) break;
        const std::string_view sale = text_of(cur.field(0));
        if (sale != last_sale) {
          last_sale.assign(sale);
          if (next < last && sales_[by_rowid[next].second].id == sale) {
            place = by_rowid[next++].second;
          } else {
            place = place_of_.find(sale);
          }
        }
        if (place) take(*place, cur, 1);
      }
      // The next step begins at the first line this one left.
      if (!cur.has_row()) break;
      from = cur.field(5).getInt64();
    }
  }

  std::optional<std::int64_t> line_id(const char* which, std::string_view sale) {
    Json v = st_.one(std::string("SELECT ") + which + "(id) FROM sale_items WHERE sale_id = ?", {std::string(sale)});
    return v.is_number_integer() ? std::optional<std::int64_t>(v.get<std::int64_t>()) : std::nullopt;
  }

  void look_up(const std::vector<std::uint32_t>& places, size_t from, size_t to) {
    std::string marks;
    Args ids;
    for (size_t k = from; k < to; ++k) {
      marks += marks.empty() ? "?" : ",?";
      ids.emplace_back(std::string(sales_[places[k]].id));
    }
    for (Cursor cur = st_.q("SELECT sale_id, name, qty, total, product_id FROM sale_items WHERE sale_id IN (" + marks +
                                ") ORDER BY id",
                            ids);
         cur.has_row(); cur.step())
      take(*place_of_.find(text_of(cur.field(0))), cur, 1);
  }

  // Columns from `c`: name, qty, total, product id.
  void take(std::uint32_t place, Cursor& cur, int c) {
    const std::string_view name = text_of(cur.field(c));
    std::uint32_t category = other_, name_id;
    const SQLite::Column& product = cur.field(c + 3);
    Product* known = nullptr;
    if (!product.isNull()) {
      auto it = products_.find(product.getInt64());
      if (it != products_.end()) known = &it->second;
    }
    if (known) {
      // The lines of a product mostly carry its one name: the last one is remembered.
      category = known->category;
      if (known->name_id == NO_TEXT || known->name != name) {
        known->name.assign(name);
        known->name_id = texts_.id(name);
      }
      name_id = known->name_id;
    } else {
      name_id = texts_.id(name);
    }
    lines_.push_back({place, name_id, category, cur.field(c + 1).getDouble(), cur.field(c + 2).getDouble()});
    found_[place] = true;
  }

  static constexpr std::uint32_t NO_TEXT = UINT32_MAX;
  struct Product {
    std::uint32_t category = 0;
    std::string name;  // the name of the last line of the product read
    std::uint32_t name_id = NO_TEXT;
  };

  Steps& steps_;
  Store& st_;
  const std::vector<SalePass::OkSale>& sales_;
  SaleIndex place_of_;
  TextIds& texts_;
  std::uint32_t other_;
  std::unordered_map<std::int64_t, Product> products_;
  std::vector<bool> found_;
  std::vector<PeriodLine> lines_;
};

// "top" (by the line name stored at sale time) and "cats" (by the current category of
// the line's product) over the lines of the period's "ok" sales. A line without a
// product, with a product that is not found, or with an empty category counts as
// "Digər". The lines are summed sale by sale in report order, each sale's in the order
// they were stored, so every sum is the one a read of the sales by time gives; sales
// added later come after all those added before.
class LineTotals {
 public:
  void add(Steps& steps, const ProductCategories& categories, const std::vector<SalePass::OkSale>& sales) {
    if (sales.empty()) return;
    TextIds texts;
    PeriodLines read(steps, sales, categories, texts);
    read.read();
    const std::vector<PeriodLine>& lines = read.lines();
    Summer sum(*this, texts);
    for (std::uint32_t k : read.in_report_order()) sum.add(lines[k].name, lines[k].category, lines[k].qty, lines[k].total);
  }

  // Adds lines, one at a time, after those added before: `texts` names their name's and
  // category's ids.
  class Summer {
   public:
    Summer(LineTotals& to, const TextIds& texts)
        : to_(to), texts_(texts), name_sum_(texts.size(), nullptr), category_sum_(texts.size(), nullptr) {}
    void add(std::uint32_t name, std::uint32_t category, double qty, double total) {
      // Each group is made at its first line, as a read in this order makes it.
      LineSum*& item = name_sum_[name];
      if (!item) item = &to_.by_name_[texts_.text(name)];
      item->qty += qty;
      item->total.add(total);
      LineSum*& cat = category_sum_[category];
      if (!cat) cat = &to_.by_category_[texts_.text(category)];
      cat->total.add(total);
    }

   private:
    LineTotals& to_;
    const TextIds& texts_;
    std::vector<LineSum*> name_sum_, category_sum_;  // by text id
  };

  Json top() const {
    Json top = Json::array();
    for (auto it : highest(by_name_, TOP_ITEMS)) {
      Json e = Json::object();
      e["name"] = it->first;
      e["q"] = finite_amount(it->second.qty);  // summed as stored, not rounded
      e["t"] = it->second.total.json();
      top.push_back(std::move(e));
    }
    return top;
  }
  Json categories() const {
    Json cats = Json::array();
    for (auto it : highest(by_category_, TOP_CATEGORIES)) {
      Json e = Json::object();
      e["c"] = it->first;
      e["t"] = it->second.total.json();
      cats.push_back(std::move(e));
    }
    return cats;
  }

 private:
  // Copied whole with the rest of a kept prefix: a copy keeps the order of its groups,
  // which decides the order of equal sums in the reply.
  std::unordered_map<std::string, LineSum> by_name_, by_category_;
};

// The newest sales of either status with their lines: the sales by their row ids in one
// query, their lines in one query for all.
Json sale_list(Steps& steps, const SalePass& sales) {
  static const char* keys[] = {"id",       "no",     "staff_name", "method", "total",
                               "discount", "status", "created_at", "courier"};
  const std::vector<std::int64_t> rowids = sales.newest(LIST_SALES);
  Json out = Json::array();
  if (rowids.empty()) return out;
  auto lock = steps.step();
  Store& st = steps.store();
  std::unordered_map<std::int64_t, Json> by_rowid;
  {
    std::string marks;
    Args args;
    for (std::int64_t r : rowids) {
      marks += marks.empty() ? "?" : ",?";
      args.emplace_back(r);
    }
    Cursor cur = st.q(
        "SELECT s.rowid, s.id, s.no, s.staff_name, s.method, s.total, s.discount, s.status, s.created_at, "
        "s.courier FROM sales s WHERE s.rowid IN (" +
            marks + ")",
        args);
    for (; cur.has_row(); cur.step()) {
      Json e = Json::object();
      for (int k = 0; k < 9; ++k) e[keys[k]] = cur.value(k + 1);
      e["items"] = Json::array();
      by_rowid.emplace(cur.col(0).getInt64(), std::move(e));
    }
  }
  sales::SaleLines lines;
  for (std::int64_t r : rowids) {
    Json& e = by_rowid.at(r);
    lines.add(e["id"].get<std::string>(), out.size());
    out.push_back(std::move(e));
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

// A report that had to start again this often reads the rest in one hold of the lock,
// so it always finishes.
constexpr int STEPPED_TRIES = 2;

// What a report summed over the part of its period before today, kept for the next
// report of the same period and member: that one reads only today's sales and adds
// them after, so every sum is made of the same additions in the same order as a whole
// read. Valid while no row a report reads has changed (the change count, which counts
// the products' categories too) and no sale stored since falls before today in the
// period or the previous one.
struct Prefix {
  std::string from, to;
  bool own = false;
  std::int64_t staff_id = 0;
  std::string until;  // the part holds the sales before this time: a midnight
  std::int64_t changes = 0;
  std::int64_t last_sale = 0;  // the sales stored up to this row id were read
  SalePass sales;  // only the newest sales kept, for the list
  LineTotals lines;
  Json prev;

  bool same_report(const Prefix& o) const {
    return from == o.from && to == o.to && own == o.own && staff_id == o.staff_id;
  }
};

// Whether a sale stored after row id `after` has a time from `from` to `until`. Found
// by the row ids, a few at most: sales are stored with rising ones.
bool stored_since(Steps& steps, std::int64_t after, const std::string& from, const std::string& until) {
  auto lock = steps.step();
  return !steps.store()
              .one("SELECT 1 FROM sales NOT INDEXED WHERE rowid > ? AND created_at >= ? AND created_at < ? LIMIT 1",
                   {after, from, until})
              .is_null();
}

// Reads the rows of `sql` in row id order, in steps of about `per_step` rows: its first
// two parameters are the first and the last row id to read, `args` follow, and its
// column `id_column` is the row id. Each step begins at the row the one before left.
template <class PerRow>
void rows_in_steps(Steps& steps, const std::string& sql, std::int64_t lo, std::int64_t hi, const Args& args,
                   int id_column, std::int64_t per_step, PerRow&& per_row) {
  for (std::int64_t from = lo; from <= hi;) {
    auto lock = steps.step();
    Args a{from, hi};
    a.insert(a.end(), args.begin(), args.end());
    std::int64_t n = 0;
    Cursor cur = steps.store().q(sql, a);
    for (; cur.has_row(); cur.step()) {
      if (n > 0 && steps.done(n, per_step)) break;
      ++n;
      per_row(cur);
    }
    if (!cur.has_row()) break;
    from = cur.field(id_column).getInt64();
  }
}

// The days of sales a book holds, back from the day it is made: a 366-day report ending
// today, or up to a month ago, is summed from it.
constexpr long long BOOK_DAYS = 400;
// A shop without a book (at the start) first gets one of the last month's days, made in
// a twelfth of the time, so that the reports of the last days have it within moments.
constexpr long long BOOK_FIRST_DAYS = 32;
// A book this many days old is made again, so that it holds no more than about BOOK_DAYS.
constexpr long long BOOK_AGE_DAYS = 31;
// A shop that sells more than this in BOOK_DAYS has no book (at the most, some 80 MB):
// its reports read the database.
constexpr size_t BOOK_MAX_SALES = 500000;
constexpr size_t BOOK_MAX_LINES = 1500000;
// While a report or a device's request is under way the maker waits before each of its
// steps, so that they have the lock and the cores, at the most this long: reports and
// requests back to back still let it go on.
constexpr std::chrono::milliseconds MAKER_GIVES_WAY{250};
constexpr std::chrono::milliseconds MAKER_LOOKS_AT_REQUESTS{2};
// A report whose period the book being made will hold waits for it this long at the
// most (at five years of sales it is made in about half a second), then reads the database.
constexpr std::chrono::milliseconds REPORT_WAITS_FOR_BOOK{1500};
// No period the calendar makes ends after this time.
const char* const LAST_TIME = "9999-12-31 23:59:59";

// The sales of the last BOOK_DAYS days with their lines, kept in memory in report order as
// the sums read them: a report of a period among those days is summed from the book with
// the same additions in the same order as a read of the database, in a fraction of its
// time. The book holds the database as of its change count and its last sale; the sales
// stored since are added at the next report, and a change to what reports read (which
// moves the count) leaves it unusable until it is made again.
class Book {
 public:
  // Makes the book of the sales from midnight `days` days before `today` on, as of the
  // report's start. None for a shop of more sales than a book holds, or when a sale has
  // no id (the lines are found by sale ids).
  static std::unique_ptr<Book> make(Steps& steps, const ProductCategories& categories, long long today,
                                    long long days = BOOK_DAYS) {
    auto b = std::unique_ptr<Book>(new Book(calendar::midnight_text(today - days + 1), today, days));
    Batch batch;
    struct TooMany {};
    try {
      sales_by_time(steps, SaleScope(b->from_, LAST_TIME, false, 0, steps.last_sale()), SaleScope::Status::Either,
                    std::string(SALE_COLUMNS) + ", s.staff_id", [&](Cursor& cur, std::string_view at, bool) {
                      if (batch.sales.size() >= BOOK_MAX_SALES) throw TooMany{};
                      b->read_into(batch, cur, at);
                    }, "idx_sales_at");
    } catch (const TooMany&) {
      return nullptr;
    }
    if (!b->take(steps, categories, batch) || b->lines_.size() > BOOK_MAX_LINES) return nullptr;
    b->sales_.shrink_to_fit();
    b->lines_.shrink_to_fit();
    b->times_.shrink_to_fit();
    b->changes_ = steps.changes();
    b->last_sale_ = steps.last_sale();
    return b;
  }

  // Adds the sales stored since the book was made or last brought up to date, up to the
  // report's last sale. False when the book no longer holds what reports read.
  bool bring_up_to_date(Steps& steps, const ProductCategories& categories) {
    if (steps.changes() != changes_) return false;
    if (steps.last_sale() <= last_sale_) return true;
    Batch batch;
    rows_in_steps(steps,
                  "SELECT s.created_at, " + std::string(SALE_COLUMNS) +
                      ", s.staff_id FROM sales s WHERE s.rowid BETWEEN ?1 AND ?2 AND s.created_at >= ?3 "
                      "AND s.created_at < ?4 ORDER BY s.rowid",
                  last_sale_ + 1, steps.last_sale(), {from_, LAST_TIME}, 1, steps.sales_per_step(),
                  [&](Cursor& cur) { read_into(batch, cur, text_of(cur.field(0))); });
    if (!take(steps, categories, batch)) return false;
    last_sale_ = steps.last_sale();
    return true;
  }

  // Takes in a void committed when the count of report changes was `changes_before`
  // (the book's own) and left it at `changes_after`: the sale, if the book holds it, is
  // summed as void from now on and its lines no more, as a book made now would have it.
  // False when the book should hold the sale and does not.
  bool follow_void(std::int64_t rowid, std::string_view at, std::int64_t changes_after) {
    changes_ = changes_after;
    // Not held: added as the database has it when the book is brought up to date.
    if (rowid > last_sale_ || at < std::string_view(from_) || at >= std::string_view(LAST_TIME)) return true;
    auto it = std::lower_bound(sales_.begin(), sales_.end(), at,
                               [&](const Sale& s, std::string_view t) { return time_of(s) < t; });
    for (; it != sales_.end() && time_of(*it) == at; ++it) {
      if (it->rowid != rowid) continue;
      // Void already: read after the void by a maker that reads on through changes.
      if (it->status == OTHER) return false;
      it->status = VOID;
      it->lines_end = it->lines_begin;
      return true;
    }
    return false;
  }

  long long day() const { return day_; }
  // Whether it holds the days of a whole book, not only the first month's.
  bool whole() const { return days_ >= BOOK_DAYS; }
  std::int64_t changes() const { return changes_; }
  // Whether the book holds every sale from `from` to `to`.
  bool covers(const std::string& from, const std::string& to) const { return from >= from_ && to <= LAST_TIME; }

  // Adds the sales from `from` to `to` up to row id `last_sale` (for a restricted
  // report, the member's), and the lines of those "ok", as a read by sale time adds them.
  void sum(const std::string& from, const std::string& to, bool own, std::int64_t staff_id, std::int64_t last_sale,
           SalePass& sales, LineTotals& lines) const {
    LineTotals::Summer line_sum(lines, texts_);
    each(from, to, own, staff_id, last_sale, [&](const Sale& s) {
      sales.add(fields_of(s));
      for (std::uint32_t k = s.lines_begin; k < s.lines_end; ++k)
        line_sum.add(lines_[k].name, lines_[k].category, lines_[k].qty, lines_[k].total);
    });
  }

  // Count and summed total of the "ok" sales from `from` to `to`: {"n", "t"}.
  Json count_and_sum(const std::string& from, const std::string& to, bool own, std::int64_t staff_id,
                     std::int64_t last_sale) const {
    std::int64_t n = 0;
    Amount t;
    each(from, to, own, staff_id, last_sale, [&](const Sale& s) {
      if (s.status != OK) return;
      ++n;
      t.add(s.total);
    });
    Json r = Json::object();
    r["n"] = n;
    r["t"] = t.json();
    return r;
  }

 private:
  enum Status : std::uint8_t { OK, VOID, OTHER };
  struct Sale {
    std::int64_t rowid;
    std::int64_t staff_id;
    double total, cost, discount;
    std::uint32_t at, at_size;          // the sale time's place in `times_`
    std::uint32_t staff_name, courier;  // text ids
    std::uint32_t lines_begin, lines_end;  // its lines' places in `lines_`
    bool has_staff_id;  // a whole number in `staff_id`; a sale without one is no member's
    bool card;
    Status status;
  };
  struct Line {
    std::uint32_t name, category;  // text ids
    double qty, total;
  };
  // Sales read and not yet taken in, with their times and ids.
  struct Batch {
    std::vector<Sale> sales;
    std::string times, ids;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> id_at;  // each sale's id in `ids`
  };

  Book(std::string from, long long day, long long days) : from_(std::move(from)), day_(day), days_(days) {}

  // Reads a row of SALE_COLUMNS with the staff id after them, the time given.
  void read_into(Batch& batch, Cursor& cur, std::string_view at) {
    const SaleFields f = sale_fields(cur, at);
    Sale s{};
    s.rowid = f.rowid;
    const SQLite::Column& staff = cur.field(10);
    s.has_staff_id = staff.isInteger();
    s.staff_id = s.has_staff_id ? staff.getInt64() : 0;
    s.total = f.total;
    s.cost = f.cost;
    s.discount = f.discount;
    s.at = static_cast<std::uint32_t>(batch.times.size());
    s.at_size = static_cast<std::uint32_t>(f.at.size());
    batch.times.append(f.at);
    s.staff_name = texts_.id(f.staff_name);
    s.courier = texts_.id(f.courier);
    s.card = f.method == "kart";
    s.status = f.status == "ok" ? OK : f.status == "void" ? VOID : OTHER;
    batch.id_at.emplace_back(static_cast<std::uint32_t>(batch.ids.size()), static_cast<std::uint32_t>(f.id.size()));
    batch.ids.append(f.id);
    batch.sales.push_back(s);
  }

  // Reads the lines of the batch's "ok" sales and takes the batch in, in report order.
  bool take(Steps& steps, const ProductCategories& categories, Batch& batch) {
    if (batch.sales.empty()) return true;
    std::vector<std::uint32_t> order(batch.sales.size());
    for (std::uint32_t k = 0; k < order.size(); ++k) order[k] = k;
    auto at = [&](const Sale& s) { return std::string_view(batch.times).substr(s.at, s.at_size); };
    auto earlier = [&](std::uint32_t a, std::uint32_t b) {
      const Sale &x = batch.sales[a], &y = batch.sales[b];
      const int c = at(x).compare(at(y));
      return c < 0 || (c == 0 && x.rowid < y.rowid);
    };
    if (!std::is_sorted(order.begin(), order.end(), earlier)) std::sort(order.begin(), order.end(), earlier);

    std::vector<SalePass::OkSale> ok;
    std::vector<std::uint32_t> ok_sale;  // each "ok" sale's place in `order`
    for (std::uint32_t k = 0; k < order.size(); ++k) {
      const std::uint32_t b = order[k];
      if (batch.sales[b].status != OK) continue;
      const auto [id_at, id_size] = batch.id_at[b];
      if (id_size == 0) return false;
      ok.push_back({std::string_view(batch.ids).substr(id_at, id_size), batch.sales[b].rowid});
      ok_sale.push_back(k);
    }
    std::vector<std::uint32_t> line_begin(order.size(), 0), line_end(order.size(), 0);
    std::vector<Line> new_lines;
    if (!ok.empty()) {
      PeriodLines read(steps, ok, categories, texts_);
      read.read();
      const std::vector<PeriodLine>& lines = read.lines();
      const std::vector<std::uint32_t> in_order = read.in_report_order();
      new_lines.reserve(in_order.size());
      // The lines come sale by sale.
      for (std::uint32_t k : in_order) {
        const PeriodLine& ln = lines[k];
        const std::uint32_t place = ok_sale[ln.place];
        const auto at_line = static_cast<std::uint32_t>(lines_.size() + new_lines.size());
        if (line_begin[place] == line_end[place]) line_begin[place] = at_line;
        line_end[place] = at_line + 1;
        new_lines.push_back({ln.name, ln.category, ln.qty, ln.total});
      }
    }

    // Every read is done: the batch is taken in.
    const auto times_at = static_cast<std::uint32_t>(times_.size());
    times_ += batch.times;
    lines_.insert(lines_.end(), new_lines.begin(), new_lines.end());
    const size_t old = sales_.size();
    for (std::uint32_t k = 0; k < order.size(); ++k) {
      Sale s = batch.sales[order[k]];
      s.at += times_at;
      s.lines_begin = line_begin[k];
      s.lines_end = line_end[k];
      sales_.push_back(s);
    }
    auto before = [&](const Sale& x, const Sale& y) {
      const int c = time_of(x).compare(time_of(y));
      return c < 0 || (c == 0 && x.rowid < y.rowid);
    };
    if (old > 0 && before(sales_[old], sales_[old - 1]))
      std::inplace_merge(sales_.begin(), sales_.begin() + static_cast<std::ptrdiff_t>(old), sales_.end(), before);
    return true;
  }

  std::string_view time_of(const Sale& s) const { return std::string_view(times_).substr(s.at, s.at_size); }

  SaleFields fields_of(const Sale& s) const {
    SaleFields f;
    f.rowid = s.rowid;
    f.at = time_of(s);
    f.status = s.status == OK ? "ok" : s.status == VOID ? "void" : "";
    f.method = s.card ? "kart" : "";
    f.staff_name = texts_.text(s.staff_name);
    f.courier = texts_.text(s.courier);
    f.total = s.total;
    f.cost = s.cost;
    f.discount = s.discount;
    return f;  // no id: the lines are the book's own
  }

  template <class PerSale>
  void each(const std::string& from, const std::string& to, bool own, std::int64_t staff_id, std::int64_t last_sale,
            PerSale&& per_sale) const {
    auto it = std::lower_bound(sales_.begin(), sales_.end(), std::string_view(from),
                               [&](const Sale& s, std::string_view t) { return time_of(s) < t; });
    for (; it != sales_.end() && time_of(*it) < std::string_view(to); ++it) {
      if (it->rowid > last_sale) continue;
      if (own && !(it->has_staff_id && it->staff_id == staff_id)) continue;
      per_sale(*it);
    }
  }

  const std::string from_;  // the book holds every sale from this time on
  const long long day_;     // the day it was made
  const long long days_;    // the days back from it that it holds
  std::int64_t changes_ = 0, last_sale_ = 0;
  TextIds texts_;             // staff members', couriers', lines' and categories' names
  std::string times_;         // the sales' times one after the other
  std::vector<Sale> sales_;   // by time, those of one second by row id
  std::vector<Line> lines_;   // each sale's together, in the order a report sums them
};

}  // namespace

// The kept parts of the last few reports, the newest first.
struct ReportCache {
  static constexpr size_t KEPT = 8;

  std::optional<Prefix> find(const Prefix& like) {
    std::lock_guard g(m_);
    for (const Prefix& p : kept_)
      if (p.same_report(like)) return p;
    return std::nullopt;
  }
  void keep(Prefix p) {
    std::lock_guard g(m_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->same_report(p)) {
        kept_.erase(it);
        break;
      }
    kept_.push_front(std::move(p));
    if (kept_.size() > KEPT) kept_.pop_back();
  }

  // The book, if one was made; used only by a report that can have it at once. A shop
  // that has none for its size is not read for one again the same day.
  std::mutex book_lock;
  std::unique_ptr<Book> book;
  std::optional<long long> book_refused_day;

  // A void committed, for the book to take in (Store::follow_void_in_reports).
  struct Voided {
    std::int64_t rowid;
    std::string at;
    std::int64_t changes_before, changes_after;
  };
  void voided(Voided v) {
    std::lock_guard g(voids_m_);
    // Voids no report or look took in for long: the book misses them and is made again.
    if (voids_.size() >= MAX_VOIDS_KEPT) voids_.clear();
    voids_.push_back(std::move(v));
  }
  // Takes the voids committed since into the book, under `book_lock`, in the order they
  // were committed. One the book cannot take in leaves it unusable; one that came before
  // the book was made, or after a change it missed, is not its to take.
  void follow_voids() {
    if (!book) return;  // kept for a book being made
    std::vector<Voided> seen;
    {
      std::lock_guard g(voids_m_);
      seen.swap(voids_);
    }
    for (const Voided& v : seen) follow(v);
    // The book being made meanwhile (the whole one, while the first month's is used) takes
    // them in too once it is made.
    if (making_) {
      if (followed_.size() + seen.size() > MAX_VOIDS_KEPT) followed_.clear();
      followed_.insert(followed_.end(), seen.begin(), seen.end());
    }
  }
  // Puts a book just made in place, under `book_lock`, with the voids committed since it
  // began (see `follow_voids`).
  void put_in_place(std::unique_ptr<Book> made) {
    book = std::move(made);
    for (const Voided& v : followed_) follow(v);
    follow_voids();
    {
      std::lock_guard g(maker_m_);
      ++books_put_;
    }
    maker_cv_.notify_all();
  }
  // Waits, with no lock held, until the maker puts a book in place: false when it is not
  // making one (nor asked to) or `until` came first. The maker does not give way to a
  // report while it waits.
  bool wait_for_book(Store& st, std::chrono::steady_clock::time_point until) {
    const Store::WaitingForBackground waiting(st);
    std::unique_lock g(maker_m_);
    const std::uint64_t seen = books_put_;
    --reports_;
    maker_cv_.notify_all();
    const bool put = maker_cv_.wait_until(g, until, [&] {
      return stopping_.load() || books_put_ != seen || (!maker_busy_ && !wanted_);
    });
    ++reports_;
    return put && books_put_ != seen;
  }

  // With StoreDeps::report_book_in_background the book is made on a thread of its own,
  // at the Store's start, whenever a report finds none that holds its period, and when
  // the thread finds it left unusable by a change (a product's category, a void not made
  // by the owner's `sale_void`): reports never make it themselves.
  void start_maker(Store& st) {
    std::lock_guard g(maker_m_);
    if (maker_.joinable()) return;
    maker_ = std::thread([this, &st] { make_when_wanted(st); });
  }
  bool has_maker() {
    std::lock_guard g(maker_m_);
    return maker_.joinable();
  }
  void want_book() {
    {
      std::lock_guard g(maker_m_);
      wanted_ = true;
    }
    maker_cv_.notify_all();
  }
  // A report under way, from its start to its reply.
  class Reporting {
   public:
    explicit Reporting(ReportCache& c) : c_(c) {
      std::lock_guard g(c_.maker_m_);
      ++c_.reports_;
    }
    Reporting(const Reporting&) = delete;
    Reporting& operator=(const Reporting&) = delete;
    ~Reporting() {
      {
        std::lock_guard g(c_.maker_m_);
        --c_.reports_;
      }
      c_.maker_cv_.notify_all();
    }

   private:
    ReportCache& c_;
  };
  // Ends the maker's thread, a book half made included, before the Store closes.
  void stop_maker() {
    {
      std::lock_guard g(maker_m_);
      stopping_ = true;
    }
    maker_cv_.notify_all();
    if (maker_.joinable()) maker_.join();
  }
  ~ReportCache() { stop_maker(); }

 private:
  void make_when_wanted(Store& st);
  // Before each step of the maker's: waits while a report or a device's request is under
  // way (a log-in hashing its password, a till's upload), at the most MAKER_GIVES_WAY.
  // True when none is: the step then ends as soon as one comes.
  bool give_way(const Store& st) {
    const auto until = std::chrono::steady_clock::now() + MAKER_GIVES_WAY;
    std::unique_lock g(maker_m_);
    for (;;) {
      if (stopping_.load() || (reports_ <= 0 && st.requests_under_way() <= 0)) return true;
      const auto at = std::chrono::steady_clock::now();
      if (at >= until) return false;
      // A report's end wakes the maker; the end of a request is looked for this often.
      maker_cv_.wait_until(g, std::min(until, at + MAKER_LOOKS_AT_REQUESTS));
    }
  }

  static constexpr size_t MAX_VOIDS_KEPT = 4096;

  // From the start of a book's making to its end, made or not.
  class MakingWhileUsed {
   public:
    explicit MakingWhileUsed(ReportCache& c) : c_(c) {
      std::lock_guard g(c_.book_lock);
      c_.making_ = true;
    }
    MakingWhileUsed(const MakingWhileUsed&) = delete;
    MakingWhileUsed& operator=(const MakingWhileUsed&) = delete;
    ~MakingWhileUsed() {
      std::lock_guard g(c_.book_lock);
      c_.making_ = false;
      c_.followed_.clear();
    }

   private:
    ReportCache& c_;
  };

  void follow(const Voided& v) {
    if (book && book->changes() == v.changes_before && !book->follow_void(v.rowid, v.at, v.changes_after))
      book.reset();
  }

  std::mutex m_;
  std::deque<Prefix> kept_;
  std::mutex voids_m_;
  std::vector<Voided> voids_;
  // Under `book_lock`: a book is being made, and the voids that the book in use took in
  // meanwhile.
  bool making_ = false;
  std::vector<Voided> followed_;

  std::mutex maker_m_;
  std::condition_variable maker_cv_;
  bool wanted_ = false;
  bool maker_busy_ = false;     // from taking a wish to the end of the making
  std::uint64_t books_put_ = 0;  // in place so far
  int reports_ = 0;  // under way
  std::atomic<bool> stopping_{false};
  std::thread maker_;
};

void ReportCache::make_when_wanted(Store& st) {
  {
    std::unique_lock g(maker_m_);
    maker_cv_.wait_for(g, st.deps().report_book_after_start, [&] { return wanted_ || stopping_.load(); });
    wanted_ = true;
  }
  // A book that could not be made is tried again when a report asks, not at each look.
  bool failed = false;
  for (;;) {
    bool asked = false;
    {
      std::unique_lock g(maker_m_);
      const auto look = std::max(st.deps().report_book_looked_at, std::chrono::milliseconds(10));
      asked = maker_cv_.wait_for(g, look, [&] { return wanted_ || stopping_.load(); });
      if (stopping_) return;
      wanted_ = false;
      maker_busy_ = true;
    }
    // Reports waiting for a book learn that none comes when the maker is done.
    struct Idle {
      ReportCache& c;
      ~Idle() {
        {
          std::lock_guard g(c.maker_m_);
          c.maker_busy_ = false;
        }
        c.maker_cv_.notify_all();
      }
    } idle{*this};
    if (!asked && failed) continue;
    try {
      // Read on whatever changes meanwhile: the book is as of the count at the start, and
      // the voids committed since are taken in once it is made. Any other change leaves it
      // unusable, to be made again at the next look or report.
      Steps steps(
          st, false, &stopping_, [this, &st] { return give_way(st); }, false);
      const long long today = *calendar::date_of_time_text(now());
      bool first = false;
      {
        std::lock_guard g(book_lock);
        if (book_refused_day == today) continue;
        follow_voids();
        if (book && book->whole() && book->changes() == steps.changes() && today - book->day() < BOOK_AGE_DAYS)
          continue;
        first = !book;
      }
      const ProductCategories categories = read_categories(steps);
      // The voids that a book in use takes in while the new one is read are the new one's
      // too (the first month's and the whole one are as of the same start).
      MakingWhileUsed making(*this);
      if (first) {
        std::unique_ptr<Book> month = Book::make(steps, categories, today, BOOK_FIRST_DAYS);
        if (!month) {
          // A month of more sales than a book holds: the whole one would hold even more.
          std::lock_guard g(book_lock);
          book_refused_day = today;
          continue;
        }
        {
          std::lock_guard g(book_lock);
          put_in_place(std::move(month));
        }
        if (st.deps().report_book_in_place) st.deps().report_book_in_place(false);
      }
      std::unique_ptr<Book> made = Book::make(steps, categories, today);
      const bool whole = made != nullptr;
      {
        std::lock_guard g(book_lock);
        if (!made) book_refused_day = today;
        put_in_place(std::move(made));
      }
      failed = false;
      platform::give_back_free_memory();
      if (whole && st.deps().report_book_in_place) st.deps().report_book_in_place(true);
    } catch (const MakerStopped&) {
      return;
    } catch (const std::exception& e) {
      // Reports read the database meanwhile; the next one that finds no book asks again.
      failed = true;
      std::fprintf(stderr, "tovra: the book of the last days' sales was not made: %s\n", e.what());
    }
  }
}

ReportCache& Store::report_cache() {
  std::lock_guard g(report_cache_lock_);
  if (!report_cache_) report_cache_ = std::make_shared<ReportCache>();
  return *report_cache_;
}

void Store::start_report_book() { report_cache().start_maker(*this); }

std::int64_t Store::report_changes() { return one("SELECT n FROM report_changes").get<std::int64_t>(); }

void Store::follow_void_in_reports(std::int64_t rowid, const std::string& at, std::int64_t changes_before,
                                   std::int64_t changes_after) {
  report_cache().voided({rowid, at, changes_before, changes_after});
}

void Store::stop_report_book() {
  std::shared_ptr<ReportCache> cache;
  {
    std::lock_guard g(report_cache_lock_);
    cache = report_cache_;
  }
  if (cache) cache->stop_maker();
}

namespace {

Json report_reply(const Store::Period& per, bool own, const SalePass& sales, const LineTotals& lines, Json prev,
                  Json list) {
  Json r = Json::object();
  r["ok"] = true;
  r["p"] = per.p;
  r["from"] = per.from;
  r["to"] = per.to;
  r["own"] = own;
  r["tot"] = sales.totals();
  r["top"] = lines.top();
  r["staff"] = sales.staff();
  r["couriers"] = sales.couriers();
  r["hours"] = sales.hours();
  r["days"] = sales.days();
  r["cats"] = lines.categories();
  r["prev"] = std::move(prev);
  r["list"] = std::move(list);
  return r;
}

// The report summed from the book, when there is one that holds its period, the one
// being made will hold it (the report waits for it), or this report may make it; none
// otherwise. A report in one hold of the lock makes no book and waits for none.
// With the kept part of the same report (`kept`, still valid), only the part from its end
// on is summed from the book: the sums go on from the kept ones in the same order. Without
// one, the part before today summed from the book is kept for the next report, as a read
// of the database keeps it (`part`: the report's, with its sums still empty).
std::optional<Json> report_from_book(Steps& steps, ReportCache& cache, const Store::Period& per, Prefix part,
                                     const std::optional<Prefix>& kept, bool one_hold,
                                     const ProductCategories& categories) {
  const bool own = part.own;
  const std::int64_t staff_id = part.staff_id;
  const long long today = *calendar::date_of_time_text(now());
  const long long from_day = *calendar::date_of_time_text(per.from);
  const long long to_day = *calendar::date_of_time_text(per.to);
  std::unique_ptr<Book>& book = cache.book;
  std::unique_lock book_lock(cache.book_lock, std::defer_lock);
  const auto wait_until = std::chrono::steady_clock::now() + REPORT_WAITS_FOR_BOOK;
  for (bool waited = false;; waited = true) {
    // Another report using it is not waited for, but once this one has waited for the
    // book, the maker's short holds of the lock or another report's sums are.
    if (waited) {
      book_lock.lock();
    } else if (!book_lock.try_lock()) {
      return std::nullopt;
    }
    cache.follow_voids();
    // A void committed after this report began: the report's own read would give the state
    // before it, and the report starts again at its next step anyway.
    if (book && book->changes() > steps.changes()) return std::nullopt;
    if (book && (today - book->day() >= BOOK_AGE_DAYS || !book->bring_up_to_date(steps, categories))) book.reset();
    if (book && book->covers(per.from, per.to)) break;
    if (cache.book_refused_day == today || from_day <= today - BOOK_DAYS || !cache.has_maker()) break;
    cache.want_book();
    // The book being made holds the period: read from the database, the report would
    // take longer than the rest of the making, whose steps would give way to it.
    book_lock.unlock();
    if (one_hold || !cache.wait_for_book(steps.store(), wait_until)) return std::nullopt;
  }
  if (!book || !book->covers(per.from, per.to)) {
    if (cache.book_refused_day == today || from_day <= today - BOOK_DAYS || cache.has_maker()) return std::nullopt;
    // Reading the book's days costs at most about twice reading a period of more than
    // half as many (the default).
    const std::int64_t for_days = steps.store().deps().report_book_for_days;
    const bool may_make = !one_hold && for_days >= 0 && to_day - from_day > for_days;
    if (!may_make) return std::nullopt;
    book.reset();
    book = Book::make(steps, categories, today);
    if (!book) cache.book_refused_day = today;
    if (!book || !book->covers(per.from, per.to)) return std::nullopt;
  }
  SalePass sales(from_day, to_day);
  LineTotals lines;
  std::optional<Json> prev;
  const bool keeps = !kept && part.until > per.from;
  if (kept) {
    sales = kept->sales;
    lines = kept->lines;
    prev = kept->prev;
  } else {
    book->sum(per.from, part.until, own, staff_id, steps.last_sale(), sales, lines);
    if (keeps) {
      part.sales = sales;
      part.sales.keep_only_newest(LIST_SALES);
      part.lines = lines;
    }
  }
  book->sum(part.until, per.to, own, staff_id, steps.last_sale(), sales, lines);
  const std::string prev_from = calendar::midnight_text(from_day - (to_day - from_day));
  if (!prev && book->covers(prev_from, per.from))
    prev = book->count_and_sum(prev_from, per.from, own, staff_id, steps.last_sale());
  book_lock.unlock();
  if (!prev) prev = count_and_sum(steps, SaleScope(prev_from, per.from, own, staff_id, steps.last_sale()));
  Json list = sale_list(steps, sales);
  Json reply = report_reply(per, own, sales, lines, *prev, std::move(list));
  if (keeps) {
    part.prev = std::move(*prev);
    cache.keep(std::move(part));
  }
  return reply;
}

Json read_report(Store& st, const Store::Period& per, bool own, std::int64_t staff_id, bool one_hold,
                 ReportCache& cache) {
  Steps steps(st, one_hold);
  const long long from_day = *calendar::date_of_time_text(per.from);
  const long long to_day = *calendar::date_of_time_text(per.to);
  SaleScope scope(per.from, per.to, own, staff_id, steps.last_sale());
  // The previous period is as long as this one and ends where it begins.
  const std::string prev_from = calendar::midnight_text(from_day - (to_day - from_day));
  const SaleScope prev_scope(prev_from, per.from, own, staff_id, steps.last_sale());
  // The part of the period before today, which may be kept.
  const std::string until = std::clamp(calendar::midnight_text(*calendar::date_of_time_text(now())), per.from, per.to);

  Prefix part;
  part.from = per.from;
  part.to = per.to;
  part.own = own;
  part.staff_id = staff_id;
  part.until = until;
  part.changes = steps.changes();
  part.last_sale = steps.last_sale();
  const ProductCategories categories = read_categories(steps);
  std::optional<Prefix> kept = cache.find(part);
  if (kept && (kept->until != until || kept->changes != part.changes ||
               stored_since(steps, kept->last_sale, prev_from, until)))
    kept.reset();
  if (std::optional<Json> r = report_from_book(steps, cache, per, part, kept, one_hold, categories)) return *r;
  const bool fresh = !kept && until > per.from;
  if (kept) {
    part = std::move(*kept);
  } else {
    part.sales = SalePass(from_day, to_day);
    if (fresh) {
      part.sales.read(steps, scope.between(per.from, until));
      part.lines.add(steps, categories, part.sales.ok_in_order());
      part.sales.keep_only_newest(LIST_SALES);
      part.prev = count_and_sum(steps, prev_scope);
    }
  }

  // Today's part, after the rest.
  SalePass sales = part.sales;
  LineTotals lines = part.lines;
  sales.read(steps, scope.between(until, per.to));
  lines.add(steps, categories, sales.ok_in_order());
  Json prev = until > per.from ? part.prev : count_and_sum(steps, prev_scope);
  Json list = sale_list(steps, sales);
  if (fresh) cache.keep(std::move(part));
  return report_reply(per, own, sales, lines, std::move(prev), std::move(list));
}

}  // namespace

Json Store::a_report(const Json& i, const Caller& who) {
  const Row& member = who.member();
  const Period per = report_period(i);
  const bool own = member["role"] != "owner";
  const std::int64_t staff_id = member["id"].get<std::int64_t>();
  const ReportCache::Reporting reporting(report_cache());
  for (int tries = 0;; ++tries) {
    try {
      return read_report(*this, per, own, staff_id, tries >= STEPPED_TRIES, report_cache());
    } catch (const ReportRestart&) {
      // A row read changed between two steps: read the report again.
    }
  }
}

}  // namespace tovra
