// The owner's reads of a shop that has sold for years: the 366-day and 31-day reports,
// the day status, the day close and the window's pending count, each timed as min /
// median / max of a few runs. The shop is made once, with rows exactly as the sales
// upload, the kitchen, the voids and the day close write them: about 600 sales a day of
// 3 lines, 300 products, an owner and 3 cashiers, a day close each evening, not linked.
// The replies of the reports are written beside the database, so two builds' replies
// can be compared byte for byte.
//
//   bench_report_speed FOLDER [years] [runs]   (default 5 years, 3 runs; the database
//                                               is made in FOLDER/data once and kept)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "sales/calendar.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/store.h"

using namespace tovra;
using bench::Figures;
using bench::ms_since;
using bench::Steady;
namespace fs = std::filesystem;

namespace {

// The process's own memory (RssAnon) in MB.
double own_memory_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string l; std::getline(status, l);)
    if (l.rfind("RssAnon:", 0) == 0) return std::atof(l.c_str() + 8) / 1024.0;
  return 0;
}

constexpr int SALES_PER_DAY = 600;
constexpr int LINES_PER_SALE = 3;
constexpr int PRODUCTS = 300;
constexpr const char* SALT = "0123456789abcdef";
// The day of the timings: its sales until 15:00 are open, every day before was closed.
constexpr int TODAY_Y = 2026, TODAY_M = 3, TODAY_D = 10;
const char* const STAFF[] = {"Aysel", "Murad", "Leyla", "Elçin"};  // id 1 (owner) to 4

std::string at_text(long long day, int second) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %02d:%02d:%02d", calendar::date_text(day).c_str(), second / 3600, second / 60 % 60,
                second % 60);
  return buf;
}

struct Product {
  std::string name;
  double price, cost;
};

// Writes sales as an upload stores them: random till-made ids, the next sale number,
// lines priced and costed as the upload computes them.
class ShopWriter {
 public:
  ShopWriter(Store& st, unsigned seed) : st_(st), rng_(seed) {
    for (int p = 1; p <= PRODUCTS; ++p)
      products_.push_back({"Məhsul " + std::to_string(p), 0.5 + (p % 40) * 0.25, 0.2 + (p % 40) * 0.1});
    Json top = st_.one("SELECT MAX(no) FROM sales");
    next_no_ = (top.is_number() ? top.get<std::int64_t>() : 0) + 1;
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  void write_products() {
    for (int p = 1; p <= PRODUCTS; ++p) {
      const Product& pr = products_[static_cast<size_t>(p - 1)];
      st_.q("INSERT INTO products(id, name, price, cost, category, pos, updated_at) VALUES (?,?,?,?,?,?,?)",
            {p, pr.name, pr.price, pr.cost, p % 23 == 0 ? std::string() : "Kateqoriya " + std::to_string(p % 12),
             p, now()});
    }
  }

  std::string new_id() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string id(16, 'a');
    for (char& c : id) c = alphabet[pick(36)];
    return id;
  }

  // One sale made at `at`, uploaded at `received`; a kitchen order when `kitchen`.
  std::string sale(const std::string& at, const std::string& received, bool kitchen, bool offline) {
    const std::string id = new_id();
    const int staff = 1 + pick(4);
    double subtotal = 0, cost = 0;
    struct Line {
      int product;
      double qty, price, total, cost;
    };
    Line lines[LINES_PER_SALE];
    for (Line& ln : lines) {
      ln.product = 1 + pick(PRODUCTS);
      const Product& pr = products_[static_cast<size_t>(ln.product - 1)];
      ln.qty = pick(8) == 0 ? 0.5 + pick(4) * 0.25 : 1 + pick(3);
      ln.price = pr.price;
      ln.total = round_dec(ln.price * ln.qty, 2);
      ln.cost = round_dec(pr.cost * ln.qty, 2);
      subtotal += ln.total;
      cost += ln.cost;
    }
    subtotal = round_dec(subtotal, 2);
    const double discount = pick(15) == 0 ? std::min(subtotal, 1.0) : 0.0;
    const double total = round_dec(subtotal - discount, 2);
    st_.q("INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, "
          "status, created_at, received_at, offline, kitchen, courier) "
          "VALUES (?,?,?,?,?,?,?,?,?,'ok',?,?,?,?,?)",
          {id, next_no_++, staff, STAFF[staff - 1], pick(3) == 0 ? "kart" : "nagd", subtotal, discount, total,
           round_dec(cost, 2), at, received, offline ? 1 : 0, kitchen ? 0 : 2,
           pick(12) == 0 ? std::string(pick(2) ? "Orxan" : "Rauf") : std::string()});
    for (const Line& ln : lines)
      st_.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total, cost) VALUES (?,?,?,?,?,?,?)",
            {id, ln.product, products_[static_cast<size_t>(ln.product - 1)].name, ln.qty, ln.price, ln.total,
             ln.cost});
    return id;
  }

  // A day's sales from 08:00 up to `until` seconds after midnight, in upload order: a few
  // were made offline up to half an hour before they arrived. Kitchen orders are marked
  // ready as the kitchen would, some voided as the owner would.
  void day(long long d, int count, int until) {
    std::vector<int> seconds;
    for (int k = 0; k < count; ++k) seconds.push_back(8 * 3600 + pick(until - 8 * 3600));
    std::sort(seconds.begin(), seconds.end());
    for (int second : seconds) {
      const bool offline = pick(25) == 0;
      const int made = offline ? std::max(8 * 3600, second - pick(1800)) : second;
      const std::string id = sale(at_text(d, made), at_text(d, second), true, offline);
      st_.q("UPDATE sales SET kitchen = 1, kitchen_at = ?, kitchen_st = '' WHERE id = ?",
            {at_text(d, std::min(second + 300 + pick(600), 86399)), id});
      if (pick(60) == 0) st_.q("UPDATE sales SET status = 'void', pushed = 0 WHERE id = ?", {id});
    }
  }

  // The evening close, as the day close writes it. The open sales are those stored
  // since the last close, found by their row ids: a build without an index of open
  // sales would read the whole history three times a day.
  void close(const std::string& closed_at) {
    const std::int64_t after = closed_below_;
    closed_below_ = st_.one("SELECT COALESCE(MAX(rowid), 0) FROM sales").get<std::int64_t>();
    std::int64_t n, voids;
    double cash, card, total;
    Json from;
    {
      Cursor o = st_.q(
          "SELECT COUNT(*), COALESCE(SUM(CASE WHEN method = 'nagd' THEN total END), 0), "
          "COALESCE(SUM(CASE WHEN method = 'kart' THEN total END), 0), COALESCE(SUM(total), 0), "
          "MIN(created_at) FROM sales WHERE rowid > ? AND z_id IS NULL AND status = 'ok'",
          {after});
      n = o.col(0).getInt64();
      cash = round_dec(o.col(1).getDouble(), 2);
      card = round_dec(o.col(2).getDouble(), 2);
      total = round_dec(o.col(3).getDouble(), 2);
      from = o.value(4);
    }
    voids = st_.one("SELECT COUNT(*) FROM sales WHERE rowid > ? AND z_id IS NULL AND status = 'void'", {after})
                .get<std::int64_t>();
    const Json top = st_.one("SELECT MAX(no) FROM z");
    const std::int64_t no = (top.is_number() ? top.get<std::int64_t>() : 0) + 1;
    std::int64_t z_id = st_.q("INSERT INTO z(no, opened_at, closed_at, closed_by, cnt, cash, card, total, voids) "
                              "VALUES (?,?,?,?,?,?,?,?,?)",
                              {no, from, closed_at, STAFF[0], n, cash, card, total, voids})
                            .lastrowid();
    st_.q("UPDATE sales SET z_id = ? WHERE rowid > ? AND z_id IS NULL", {z_id, after});
  }

 private:
  Store& st_;
  std::mt19937_64 rng_;
  std::vector<Product> products_;
  std::int64_t next_no_;
  std::int64_t closed_below_ = 0;  // every sale up to this row id is closed
};

void make_shop(Store& st, int years) {
  // A large page cache while the history is written; the timings use the default one.
  st.q("PRAGMA cache_size = -1000000");
  ShopWriter w(st, 20260310);
  st.q("BEGIN");
  st.set_meta(meta_key::PHONE, "994501234567");
  st.set_meta(meta_key::BIZ, "Şah Dönər");
  st.set_meta(meta_key::SALT, SALT);
  for (int k = 0; k < 4; ++k)
    st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (?, ?, ?, ?, ?)",
         {k + 1, STAFF[k], k == 0 ? "owner" : "kassir", pin_hash(SALT, k == 0 ? "1111" : "2222"), now()});
  w.write_products();
  Json settings = st.settings();
  settings["kitchen"] = true;
  st.save_settings(settings);
  st.q("COMMIT");
  const long long today = days_from_civil(TODAY_Y, TODAY_M, TODAY_D);
  for (long long d = today - 365LL * years; d < today; ++d) {
    st.q("BEGIN");
    w.day(d, SALES_PER_DAY - 60 + w.pick(121), 23 * 3600);
    w.close(at_text(d, 23 * 3600 + 1800));
    st.q("COMMIT");
  }
  st.q("BEGIN");
  w.day(today, SALES_PER_DAY * 7 / 15, 15 * 3600);  // today, until 15:00
  st.q("COMMIT");
  st.q("PRAGMA wal_checkpoint(TRUNCATE)");
}

Figures timed(int runs, const std::function<void()>& before, const std::function<void()>& f) {
  Figures fig;
  for (int r = 0; r < runs; ++r) {
    before();
    auto t0 = Steady::now();
    f();
    fig.add(ms_since(t0));
  }
  return fig;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [years] [runs]\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];
  const int years = argc > 2 ? std::atoi(argv[2]) : 5;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  fs::create_directories(folder / "data");
  setenv("QX_TOVRA_DIR", (folder / "data").c_str(), 1);
  auto clock = std::make_shared<ManualClock>(0);
  set_clock(clock);
  {
    std::tm tm{};
    tm.tm_year = TODAY_Y - 1900;
    tm.tm_mon = TODAY_M - 1;
    tm.tm_mday = TODAY_D;
    tm.tm_hour = 15;
    tm.tm_isdst = -1;
    clock->set(static_cast<double>(std::mktime(&tm)));
  }

  {
    Store st;
    if (st.one("SELECT COUNT(*) FROM sales").get<long long>() == 0) {
      auto t0 = Steady::now();
      make_shop(st, years);
      std::printf("made %d years in %.1f s\n", years, ms_since(t0) / 1000);
    }
  }
  // Opened again: the default page cache, and any schema step of this build applied.
  auto t0 = Steady::now();
  Store st;
  std::printf("opened in %.1f s: %lld sales, %lld lines, %lld day closes\n", ms_since(t0) / 1000,
              st.one("SELECT COUNT(*) FROM sales").get<long long>(),
              st.one("SELECT COUNT(*) FROM sale_items").get<long long>(),
              st.one("SELECT COUNT(*) FROM z").get<long long>());
  std::printf("own memory before any report: %.1f MB\n", own_memory_mb());

  const std::string token = open_session(st, "bench", "127.0.0.1");
  const Headers owner{{"x-token", token}, {"x-staff", "1"}, {"x-pin", "1111"}};
  const Headers cashier{{"x-token", token}, {"x-staff", "2"}, {"x-pin", "2222"}};
  auto call = [&](const Json& req, const Headers& h) {
    auto [code, r] = st.api(req, h, "127.0.0.1");
    if (code != 200) {
      std::fprintf(stderr, "%s failed: %s\n", req.dump().c_str(), r.dump().c_str());
      std::exit(1);
    }
    return r;
  };
  const long long today = days_from_civil(TODAY_Y, TODAY_M, TODAY_D);
  auto range = [&](int days) {
    return Json{{"a", "report"}, {"p", "range"}, {"from", calendar::date_text(today - days + 1)}, {"to", calendar::date_text(today)}};
  };

  // The replies, for a byte-for-byte comparison of two builds. Asked twice: the second
  // time the reports find the days before today kept, and must answer the same.
  {
    const std::vector<std::pair<Json, Headers>> asked{{range(366), owner}, {range(366), cashier},
                                                      {range(31), owner},  {range(31), cashier},
                                                      {Json{{"a", "report"}}, owner}, {Json{{"a", "z_status"}}, owner}};
    std::string first, again;
    for (auto& [req, h] : asked) first += json_text(call(req, h)) + "\n";
    for (auto& [req, h] : asked) again += json_text(call(req, h)) + "\n";
    if (again != first) {
      std::fprintf(stderr, "the replies asked again differ from the first ones\n");
      return 1;
    }
    std::ofstream out(folder / "replies.json");
    out << first << st.pending_push() << "\n";
  }

  auto nothing = [] {};
  std::printf("cores: as given (run under taskset -c ...); %d runs each, ms min / median / max\n", runs);
  // A period not asked before: each run ends a day earlier than the last, so nothing is kept.
  int first_of = 0;
  auto range_ending = [&](int days, int back) {
    return Json{{"a", "report"}, {"p", "range"}, {"from", calendar::date_text(today - back - days + 1)},
                {"to", calendar::date_text(today - back)}};
  };
  std::printf("report 366 days, first asked %s\n",
              timed(runs, nothing, [&] { call(range_ending(366, ++first_of), owner); }).text().c_str());
  std::printf("report 31 days, first asked  %s\n",
              timed(runs, nothing, [&] { call(range_ending(31, ++first_of), owner); }).text().c_str());
  // Ending before the days a book of the last days' sales holds: read from the database.
  std::printf("report 366 days, first asked, a year back %s\n",
              timed(runs, nothing, [&] { call(range_ending(366, 400 + ++first_of), owner); }).text().c_str());
  std::printf("report 366 days   %s\n", timed(runs, nothing, [&] { call(range(366), owner); }).text().c_str());
  std::printf("report 31 days    %s\n", timed(runs, nothing, [&] { call(range(31), owner); }).text().c_str());
  std::printf("report 31, cashier%s\n", timed(runs, nothing, [&] { call(range(31), cashier); }).text().c_str());
  // A till writes every 20 ms while `report` runs; its longest wait for the lock and its
  // write, one figure per run, and the report's own time.
  auto beside_a_till = [&](const std::function<void()>& before, const std::function<void()>& report) {
    Figures worst, took;
    for (int r = 0; r < runs; ++r) {
      before();
      std::atomic<bool> done{false};
      double longest = 0;
      std::thread till([&] {
        while (!done) {
          auto t0 = Steady::now();
          st.q("UPDATE products SET stock = stock - 1 WHERE id = 1");
          longest = std::max(longest, ms_since(t0));
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      auto t0 = Steady::now();
      report();
      took.add(ms_since(t0));
      done = true;
      till.join();
      worst.add(longest);
    }
    return std::make_pair(worst, took);
  };
  {
    auto [worst, took] = beside_a_till(nothing, [&] { call(range(366), owner); });
    std::printf("till's worst wait behind a 366-day report %s\n", worst.text().c_str());
  }
  // A change to what reports read (a product's category written again) leaves the book of
  // the last days' sales unusable: the next long report makes it again.
  {
    auto [worst, took] = beside_a_till([&] { st.q("UPDATE products SET category = category WHERE id = 1"); },
                                       [&] { call(range(366), owner); });
    std::printf("report 366 days after a change (makes the book) %s\n", took.text().c_str());
    std::printf("till's worst wait behind it %s\n", worst.text().c_str());
    std::printf("own memory with the book: %.1f MB\n", own_memory_mb());
  }
  std::printf("day status        %s\n",
              timed(runs * 10, nothing, [&] { call(Json{{"a", "z_status"}}, owner); }).text().c_str());
  std::printf("pending count     %s\n", timed(runs * 10, nothing, [&] { st.pending_push(); }).text().c_str());
  // Each close takes a fresh day of open sales, written as the upload writes them.
  ShopWriter w(st, 20260311);
  long long day = today + 1;
  std::printf("day close         %s\n",
              timed(
                  runs,
                  [&] {
                    std::lock_guard g(st.lock());
                    st.q("BEGIN");
                    w.day(day++, SALES_PER_DAY, 23 * 3600);
                    st.q("COMMIT");
                  },
                  [&] { call(Json{{"a", "z_close"}}, owner); })
                  .text()
                  .c_str());
  return 0;
}
