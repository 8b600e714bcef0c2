// Measures the "report" action on a large shop: 200,000 sales of 5 lines each over two
// years. The report for a 366-day range and for today, through Store::api, against the
// same figures computed by the bare aggregate SQL queries alone, in the same run.
//
//   bench_report [folder]   (default: report_bench/ in the build folder; the database
//                            is made once and kept there, outside the source tree)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/hashing.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/store.h"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

// Main reuses a kept database only when its count of sales equals this number. The other constants
// and the random seed are not compared with it, so after a change to those or to make_shop the old
// folder has to be removed before the new data is measured.
constexpr int SALES = 200000;
constexpr int LINES_PER_SALE = 5;
// Both end days count: 366 days up to 2024-03-10, leap day included, and 365 more up to
// 2025-03-10. The last one has to be the date in TODAY, or the report for today would find no
// sales.
constexpr int DAYS = 731;  // 2023-03-11 .. 2025-03-10
constexpr const char* TODAY = "2025-03-10 15:00:00";
constexpr const char* SALT = "0123456789abcdef";

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Turns a day number, as days_from_civil gives it, back into a date. The zero padding makes text
// order equal date order, which the created_at comparisons in raw_queries rely on.
std::string day_text(long long day) {
  int y, m, d;
  civil_from_days(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

void make_shop(Store& st) {
  // The fixed seed and the plain modulo in pick give the same shop on each run. Every pick draws
  // the next number, so adding, dropping or moving one call changes all the data after it.
  std::mt19937 rng(20250310);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // One transaction holds about 1.2 million inserts, which would otherwise each commit on their
  // own. A run broken off before the COMMIT leaves no sales behind, so the next run finds a count
  // of 0 and fills the shop again.
  st.q("BEGIN");
  st.set_meta(meta_key::PHONE, "994501234567");
  st.set_meta(meta_key::SALT, SALT);
  // Id 1 and PIN 1111 have to match the x-staff and x-pin headers in main, and the hash uses the
  // same salt that is stored in the meta data just above.
  st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (1, 'Aysel', 'owner', ?, ?)",
       {pin_hash(SALT, "1111"), now()});
  const char* cashiers[] = {"Murad", "Leyla", "Elçin"};
  for (int k = 0; k < 3; ++k)
    st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (?, ?, 'kassir', ?, ?)",
         {k + 2, cashiers[k], pin_hash(SALT, "2222"), now()});
  const int products = 60;
  // Products 11, 22, 33, 44 and 55 get an empty category, which gives the category query a group
  // to put under its fallback name.
  for (int p = 1; p <= products; ++p)
    st.q("INSERT INTO products(id, name, price, cost, category, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
         {p, "Məhsul " + std::to_string(p), 1.0 + p % 12, 0.4 + (p % 12) * 0.3,
          p % 11 == 0 ? std::string() : "Kateqoriya " + std::to_string(p % 10), now()});
  const char* couriers[] = {"Elvin", "Rauf", "Nicat"};
  const long long first_day = days_from_civil(2023, 3, 11);
  for (int k = 0; k < SALES; ++k) {
    // Spreads the sales evenly, about 273 a day, with days rising along with k: k = 273 still
    // gives day 0 (199563 / 200000), k = 274 gives day 1, and the last k gives day 730. Within a
    // day the times are random, so sale numbers do not follow the time there.
    long long day = first_day + static_cast<long long>(k) * DAYS / SALES;
    // From 08:00:00 up to 28800 + 57599 = 86399 seconds, which is 23:59:59, so a sale cannot run
    // over into the next day.
    int second = 8 * 3600 + pick(16 * 3600);
    char at[32];
    std::snprintf(at, sizeof at, "%s %02d:%02d:%02d", day_text(day).c_str(), second / 3600, second / 60 % 60,
                  second % 60);
    // One letter, 15 digits and the closing zero fill the 17 bytes exactly. The id comes from k,
    // so it is unique without a lookup.
    char id[17];
    std::snprintf(id, sizeof id, "s%015d", k);
    int staff = 1 + pick(4);
    const char* staff_name = staff == 1 ? "Aysel" : cashiers[staff - 2];
    double subtotal = 0, cost = 0;
    struct L {
      std::optional<int> product;
      std::string name;
      double qty, price, total;
    };
    std::vector<L> lines;
    for (int l = 0; l < LINES_PER_SALE; ++l) {
      int p = 1 + pick(products);
      double qty = 1 + pick(3);
      double price = 1.0 + p % 12;
      bool loose = pick(50) == 0;  // a line typed in without a product
      // The line keeps its name even without a product, so the query by name still counts it with
      // that product, while the query by category finds nothing to join and counts it under the
      // fallback name.
      lines.push_back({loose ? std::nullopt : std::optional<int>(p), "Məhsul " + std::to_string(p), qty,
                       price, qty * price});
      subtotal += qty * price;
      cost += qty * (0.4 + (p % 12) * 0.3);
    }
    // Five lines cost at least 1.0 each, so the subtotal is 5 or more and the discount cannot make
    // the total negative.
    double discount = pick(10) == 0 ? 1.0 : 0.0;
    st.q(
        "INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, status, "
        "created_at, received_at, courier) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
        {id, k + 1, staff, staff_name, pick(5) == 0 ? "kart" : "nagd", subtotal, discount,
         subtotal - discount, cost, pick(20) == 0 ? "void" : "ok", at, at,
         pick(10) == 0 ? couriers[pick(3)] : ""});
    for (const L& l : lines)
      st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?,?,?,?,?,?)",
           {id, l.product, l.name, l.qty, l.price, l.total});
  }
  st.q("COMMIT");
}

// The figures of a report by the bare aggregate queries, rows read and dropped.
void raw_queries(Store& st, const std::string& from, const std::string& to, const std::string& prev_from,
                 std::vector<double>* per_query) {
  // The order is shared with names and with the size of per_query in main, so a query added here
  // needs a label and a slot there. Each period includes its start and excludes its end, so
  // adjoining periods do not count a sale twice.
  const char* queries[] = {
      "SELECT method, COUNT(*), SUM(total), SUM(cost), SUM(discount) FROM sales "
      "WHERE created_at >= ?1 AND created_at < ?2 AND status = 'ok' GROUP BY method",
      "SELECT COUNT(*), SUM(total) FROM sales WHERE created_at >= ?1 AND created_at < ?2 AND status = 'void'",
      "SELECT i.name, SUM(i.qty), SUM(i.total) FROM sales s JOIN sale_items i ON i.sale_id = s.id "
      "WHERE s.created_at >= ?1 AND s.created_at < ?2 AND s.status = 'ok' GROUP BY i.name "
      "ORDER BY SUM(i.total) DESC LIMIT 15",
      "SELECT staff_name, COUNT(*), SUM(total) FROM sales WHERE created_at >= ?1 AND created_at < ?2 "
      "AND status = 'ok' GROUP BY staff_name ORDER BY SUM(total) DESC",
      "SELECT courier, COUNT(*), SUM(total), SUM(CASE WHEN method <> 'kart' THEN total ELSE 0 END) FROM "
      "sales "
      "WHERE created_at >= ?1 AND created_at < ?2 AND status = 'ok' AND courier <> '' GROUP BY courier "
      "ORDER BY SUM(total) DESC",
      "SELECT substr(created_at, 12, 2), SUM(total) FROM sales WHERE created_at >= ?1 AND created_at < ?2 "
      "AND status = 'ok' GROUP BY 1",
      "SELECT substr(created_at, 1, 10), SUM(total) FROM sales WHERE created_at >= ?1 AND created_at < ?2 "
      "AND status = 'ok' GROUP BY 1",
      "SELECT COUNT(*), SUM(total) FROM sales WHERE created_at >= ?1 AND created_at < ?2 AND status = 'ok' "
      "-- prev",
      "SELECT COALESCE(NULLIF(p.category, ''), 'Digər') AS c, SUM(i.total) FROM sales s "
      "JOIN sale_items i ON i.sale_id = s.id LEFT JOIN products p ON p.id = i.product_id "
      "WHERE s.created_at >= ?1 AND s.created_at < ?2 AND s.status = 'ok' GROUP BY c "
      "ORDER BY SUM(i.total) DESC LIMIT 8",
      "SELECT sale_id, name, qty, price, total FROM sale_items WHERE sale_id IN (SELECT id FROM sales "
      "WHERE created_at >= ?1 AND created_at < ?2 ORDER BY created_at DESC LIMIT 150) ORDER BY id",
      "SELECT id, no, staff_name, method, total, discount, status, created_at, courier FROM sales "
      "WHERE created_at >= ?1 AND created_at < ?2 ORDER BY created_at DESC LIMIT 150",
  };
  size_t k = 0;
  for (const char* sql : queries) {
    auto t0 = std::chrono::steady_clock::now();
    // The marker is an SQL comment that the database ignores. It picks the one query that runs
    // over the earlier period, which ends where the reported one starts.
    const bool prev = std::string(sql).find("-- prev") != std::string::npos;
    // Asking for the type visits every column of every row without building strings from the
    // values. Preparing and binding the statement fall inside the measured time too.
    for (Cursor cur = st.q(sql, prev ? Args{prev_from, from} : Args{from, to}); cur.has_row(); cur.step())
      for (int c = 0; c < cur.column_count(); ++c) (void)cur.col(c).getType();
    // Times are added up over the calls, so the caller divides by its number of runs. A null
    // pointer leaves them out, as for the warming run.
    if (per_query) (*per_query)[k] += ms_since(t0);
    ++k;
  }
}

// Best and median of `runs` timings, in milliseconds.
std::pair<double, double> timed(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    t.push_back(ms_since(t0));
  }
  // Needs at least one run, since front() has no value on an empty vector. With 7 runs the median
  // is the fourth time; with 200 it is the upper of the two middle ones.
  std::sort(t.begin(), t.end());
  return {t.front(), t[t.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(TOVRA_BENCH_DIR) / "report_bench";
  fs::create_directories(folder / "data");
  // Has to be set before the Store is made, so that the database is opened in this folder.
  setenv("QX_TOVRA_DIR", (folder / "data").c_str(), 1);
  auto clock = std::make_shared<ManualClock>(0);
  set_clock(clock);
  {
    // The clock of the set-up is the day of the report.
    std::tm tm{};
    strptime(TODAY, "%Y-%m-%d %H:%M:%S", &tm);
    // Lets mktime work out whether summer time applies on that date; the zero left by the
    // initializer would claim that it does not.
    tm.tm_isdst = -1;
    clock->set(static_cast<double>(std::mktime(&tm)));
  }

  Store st;
  // A full shop is reused and an empty one is filled. Any other count stops the run, because
  // adding to it would give figures for a shop of unknown size.
  if (st.one("SELECT COUNT(*) FROM sales").get<long long>() != SALES) {
    if (st.one("SELECT COUNT(*) FROM sales").get<long long>() != 0) {
      std::fprintf(stderr, "%s holds another database; remove it first\n", st.db_path().c_str());
      return 2;
    }
    auto t0 = std::chrono::steady_clock::now();
    make_shop(st);
    std::printf("made %d sales with %d lines each in %.1f s (%s)\n", SALES, LINES_PER_SALE,
                ms_since(t0) / 1000, st.db_path().c_str());
  }
  const std::string token = open_session(st, "bench", "127.0.0.1");
  const Headers owner{{"x-token", token}, {"x-staff", "1"}, {"x-pin", "1111"}};
  const Json range =
      Json::parse(R"({"a": "report", "p": "range", "from": "2024-03-10", "to": "2025-03-10"})");
  const Json today = Json::parse(R"({"a": "report"})");

  // Ends the program on a failed call, so a quick error reply is never timed as a report.
  auto report = [&](const Json& req) {
    auto [code, r] = st.api(req, owner, "127.0.0.1");
    if (code != 200) {
      std::fprintf(stderr, "report failed: %s\n", r.dump().c_str());
      std::exit(1);
    }
    return r;
  };
  Json year = report(range);  // also warms the page cache
  std::printf("366-day report: %lld sales, %zu days, total %.2f\n", year["tot"]["n"].get<long long>(),
              year["days"].size(), year["tot"]["total"].get<double>());
  // The bounds come from the reply itself, so the bare queries cover the same period as the report
  // they are compared with.
  const std::string from = year["from"], to = year["to"];
  const std::string prev_from = "2023-03-10 00:00:00";  // 366 days before 2024-03-10
  Json day = report(today);
  const std::string dfrom = day["from"], dto = day["to"], dprev = "2025-03-09 00:00:00";

  auto raw = [&](const std::string& f, const std::string& t, const std::string& p, std::vector<double>* per) {
    // The lock is held from BEGIN to COMMIT, so no other user of the Store's lock can put
    // statements into this transaction. All the queries read one state of the data.
    std::lock_guard g(st.lock());
    st.q("BEGIN IMMEDIATE");
    raw_queries(st, f, t, p, per);
    st.q("COMMIT");
  };
  // Warms the cache for these queries as well, outside the timings and the means per query.
  raw(from, to, prev_from, nullptr);

  const int year_runs = 7, day_runs = 200;
  auto [year_best, year_med] = timed(year_runs, [&] { report(range); });
  // One slot for each entry of queries; raw_queries writes by index without checking the size.
  std::vector<double> per_query(11, 0.0);
  auto [raw_best, raw_med] = timed(year_runs, [&] { raw(from, to, prev_from, &per_query); });
  auto [day_best, day_med] = timed(day_runs, [&] { report(today); });
  auto [rawd_best, rawd_med] = timed(day_runs, [&] { raw(dfrom, dto, dprev, nullptr); });

  // The ratios divide medians, so one slow run hardly moves them. A report of 300 ms against 200
  // ms of raw SQL would show 1.50, half as much again for the work around the queries.
  std::printf("report, 366 days : best %8.1f ms, median %8.1f ms\n", year_best, year_med);
  std::printf("raw SQL, 366 days: best %8.1f ms, median %8.1f ms  -> ratio %.2f (median)\n", raw_best,
              raw_med, year_med / raw_med);
  std::printf("report, today    : best %8.2f ms, median %8.2f ms\n", day_best, day_med);
  std::printf("raw SQL, today   : best %8.2f ms, median %8.2f ms  -> ratio %.2f (median)\n", rawd_best,
              rawd_med, day_med / rawd_med);
  const char* names[] = {"totals", "voids", "top",  "staff",      "couriers", "hours",
                         "days",   "prev",  "cats", "list lines", "list"};
  std::printf("raw SQL, 366 days, mean per query:");
  // Each slot holds the sum over year_runs calls: 70 ms over 7 runs prints as 10.0.
  for (size_t k = 0; k < per_query.size(); ++k) std::printf(" %s %.1f", names[k], per_query[k] / year_runs);
  std::printf(" (ms)\n");
  return 0;
}
