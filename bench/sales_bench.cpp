// Measures the sales upload and the kitchen screen through Store::api:
//  - one "sync" of 300 sales x 5 lines against the same rows written with prepared
//    statements in one transaction on a second connection (target: at most twice the
//    raw time);
//  - one "kitchen" call with 80 open orders of 5 lines each.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/hashing.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/store.h"
#include "tests/seed/seed.h"

using namespace tovra;
using Steady = std::chrono::steady_clock;

namespace {

// A round stores 1500 lines on each side. ROUNDS is odd, so the median is a time that was really
// the middle one.
constexpr int SALES = 300, LINES = 5, PRODUCTS = 200, ROUNDS = 15;

double ms_since(Steady::time_point t0) {
  return std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
}

// Takes a copy, so the caller's times keep their order. The vector must not be empty; with an even
// count the upper middle value is returned.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Gives 16 characters, such as r002k00000000007 for round 2, sale 7. Callers use separate rounds
// (0 to 14, 500 to 539 and 999), so no upload repeats the id of an earlier one.
std::string sale_id(int round, int k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "r%03dk%011d", round, k);
  return buf;
}

Json batch(int round) {
  Json sales = Json::array();
  for (int k = 0; k < SALES; ++k) {
    Json items = Json::array();
    // Walks through the products five at a time: sale 0 takes 1 to 5, sale 39 takes 196 to 200 and
    // sale 40 starts at 1 again. The lines of one sale come to 2.5 + 7 + 13.5 + 5.5 + 13 = 41.5.
    for (int l = 0; l < LINES; ++l)
      items.push_back(Json{{"p", 1 + (k * LINES + l) % PRODUCTS}, {"q", 1 + l % 3}, {"pr", 2.5 + l}, {"n", "Mal " + std::to_string(l)}});
    sales.push_back(Json{{"id", sale_id(round, k)}, {"at", "2025-03-10 08:00:00"}, {"m", k % 3 ? "nagd" : "kart"},
                         {"items", items}, {"d", 0.5}, {"s", 1}, {"sn", "Aysel"}, {"cr", ""}});
  }
  return sales;
}

// The same rows as one "sync" of `batch(round)` stores, written directly.
void raw_insert(SQLite::Database& db, int round) {
  // Rolls everything back if an exception leaves the function before the commit below. The
  // statements are prepared once per round and used again for every row.
  SQLite::Transaction tx(db);
  SQLite::Statement sale(db,
                         "INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, "
                         "status, created_at, received_at, offline, kitchen, courier) "
                         "VALUES (?,?,?,?,?,?,?,?,?,'ok',?,?,?,?,?)");
  SQLite::Statement item(db,
                         "INSERT INTO sale_items(sale_id, product_id, name, qty, price, total, cost) VALUES (?,?,?,?,?,?,?)");
  SQLite::Statement top(db, "SELECT MAX(no) FROM sales");
  top.executeStep();
  // On an empty table MAX gives NULL, which reads as 0, so numbering would start at 1.
  int64_t no = top.getColumn(0).getInt64() + 1;
  for (int k = 0; k < SALES; ++k) {
    // The sync of the same round has already stored ids starting with r in this table; the other
    // first letter keeps the two sets apart.
    std::string id = "w" + sale_id(round, k).substr(1);
    sale.bind(1, id);
    sale.bind(2, no++);
    sale.bind(3, 1);
    sale.bind(4, "Aysel");
    sale.bind(5, k % 3 ? "nagd" : "kart");
    sale.bind(6, 30.0);
    sale.bind(7, 0.5);
    sale.bind(8, 29.5);
    sale.bind(9, 10.0);
    sale.bind(10, "2025-03-10 08:00:00");
    sale.bind(11, "2025-03-10 09:00:00");
    sale.bind(12, 0);
    sale.bind(13, 2);
    sale.bind(14, "");
    sale.exec();
    // A statement that has run must be reset before new values can be bound to it.
    sale.reset();
    for (int l = 0; l < LINES; ++l) {
      item.bind(1, id);
      item.bind(2, 1 + (k * LINES + l) % PRODUCTS);
      item.bind(3, "Mal " + std::to_string(l));
      item.bind(4, 1.0 + l % 3);
      item.bind(5, 2.5 + l);
      item.bind(6, (2.5 + l) * (1 + l % 3));
      item.bind(7, 1.0);
      item.exec();
      item.reset();
    }
  }
  // Part of the measured time, as the caller's clock runs around the whole function.
  tx.commit();
}

}  // namespace

int main() {
  auto dir = std::filesystem::temp_directory_path() / ("tovra-bench-" + random_hex(6));
  std::filesystem::create_directories(dir);
  setenv("QX_TOVRA_DIR", (dir / "data").c_str(), 1);
  int rc = 0;
  {
    // The Store and the second connection live in this block, so both are closed before the folder
    // is removed at the end.
    Store st;
    st.set_meta(meta_key::PHONE, seed::kPhone);
    st.set_meta(meta_key::SALT, seed::kSalt);
    seed::add_staff(st, {.id = 1, .name = "Aysel", .role = "kassir", .pin_hash = "x", .created_at = ""});
    for (int p = 1; p <= PRODUCTS; ++p)
      seed::add_product(st, {.name = "Mal " + std::to_string(p), .price = 2.5, .cost = 1.0,
                             .category = "Kat " + std::to_string(p % 7), .stock = 1000.0});
    std::string token = open_session(st, "bench", "127.0.0.1");
    Headers h{{"x-token", token}};

    SQLite::Database raw = seed::second_connection(st);
    std::vector<double> api_ms, raw_ms;
    for (int round = 0; round < ROUNDS; ++round) {
      // The batch is built before the clock starts, so only the call itself is timed.
      Json req{{"a", "sync"}, {"sales", batch(round)}};
      auto t0 = Steady::now();
      auto [code, r] = st.api(req, h, "127.0.0.1");
      api_ms.push_back(ms_since(t0));
      // A batch stored only in part would do less work than the raw inserts, so the comparison
      // stops there.
      if (code != 200 || r["done"].size() != SALES) {
        std::printf("sync failed: %d %s\n", code, r.dump().c_str());
        rc = 1;
        break;
      }
      // Both ways of writing take turns in each round, so they meet a table of nearly the same
      // size as it grows to 9000 sales.
      t0 = Steady::now();
      raw_insert(raw, round);
      raw_ms.push_back(ms_since(t0));
    }
    // Has to come before the medians: if the first round fails, raw_ms is still empty.
    if (rc) return rc;
    double a = median(api_ms), w = median(raw_ms);
    std::printf("sync 300 sales x 5 lines: %.2f ms via Store::api, %.2f ms raw prepared inserts, ratio %.2f "
                "(target <= 2.0; median of %d)\n",
                a, w, a / w, ROUNDS);

    // The load benchmark's call: 50 sales x 5 lines with stock keeping on, so the reply
    // carries the product list.
    {
      Json with_stock = st.settings();
      with_stock["stock"] = true;
      st.save_settings(with_stock);
      std::vector<double> small_ms;
      for (int round = 0; round < 40; ++round) {
        // Batch always makes 300 sales; the cut to the first 50 happens outside the timing.
        Json sales = batch(500 + round);
        sales.erase(sales.begin() + 50, sales.end());
        Json req{{"a", "sync"}, {"sales", sales}};
        auto t0 = Steady::now();
        auto [code, r] = st.api(req, h, "127.0.0.1");
        // Writing the reply as text is timed here, unlike in the rounds above, because the product
        // list makes it larger.
        std::string text = r.dump();
        small_ms.push_back(ms_since(t0));
        if (code != 200) rc = 1;
      }
      long long rows = st.one("SELECT COUNT(*) FROM sales").get<long long>();
      std::printf("sync 50 sales x 5 lines, stock on, reply written: %.2f ms (median of 40, %lld sales stored)\n",
                  median(small_ms), rows);
      // Switched off again so that stock keeping does not weigh on the kitchen figures.
      with_stock["stock"] = false;
      st.save_settings(with_stock);
    }

    // Kitchen screen: 80 open orders of 5 lines, among the thousands of older sales above.
    Json st_settings = st.settings();
    // Saved before the orders are uploaded. The count of exactly 80 below also relies on the
    // earlier sales not showing up as open orders.
    st_settings["kitchen"] = true;
    st.save_settings(st_settings);
    Json sales = Json::array();
    std::string at = now();
    for (int k = 0; k < 80; ++k) {
      Json items = Json::array();
      for (int l = 0; l < LINES; ++l) items.push_back(Json{{"p", 1 + (k + l) % PRODUCTS}, {"q", 1}, {"pr", 3}});
      sales.push_back(Json{{"id", sale_id(999, k)}, {"at", at}, {"items", items}});
    }
    // The reply is not looked at here; an upload that failed shows up as a wrong number of orders
    // in the first kitchen call.
    st.api(Json{{"a", "sync"}, {"sales", sales}}, h, "127.0.0.1");
    const int calls = 300;
    std::vector<double> k_ms;
    for (int c = 0; c < calls; ++c) {
      auto t0 = Steady::now();
      auto [code, r] = st.api(Json{{"a", "kitchen"}}, h, "127.0.0.1");
      // Stored before the check, so the median below has at least one time even when the first
      // call fails.
      k_ms.push_back(ms_since(t0));
      if (code != 200 || r["orders"].size() != 80) {
        std::printf("kitchen failed: %d\n", code);
        rc = 1;
        break;
      }
    }
    std::printf("kitchen with 80 open orders x 5 lines: %.3f ms per call (median of %d)\n", median(k_ms), calls);
  }
  std::filesystem::remove_all(dir);
  return rc;
}
