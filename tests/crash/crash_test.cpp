// Crash safety of the sales upload: four tills upload batches of sales over HTTP while the
// real server process is killed with SIGKILL at random moments and started again. No
// acknowledged sale may be lost or stored twice, and the database must stay sound.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/till_client.h"
#include "common/clock.h"
#include "store/access.h"
#include "store/store.h"
#include "tests/crash/till_loop.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

constexpr int TILLS = 4;
constexpr int PRODUCTS = 20;
constexpr double START_STOCK = 100000;

struct Shared : TillRun {
  std::map<std::string, Json> sent;  // every sale ever uploaded, by id
  std::set<std::string> acked;       // every id that came back in "done"
  std::vector<std::string> faults;   // replies no till should ever get
};

// One till: sales of up to four lines in cash or by card, up to 40 held at a time.
TillPlan till_plan(int k, Shared& sh) {
  return TillPlan{
      .id_prefix = 't',
      .seed = 1000u + static_cast<unsigned>(k),
      .hold = 40,
      .most_new = 25,
      .make_sale = [&sh](std::mt19937& rng, const std::string& id) {
        Json items = Json::array();
        int lines = 1 + static_cast<int>(rng() % 4);
        for (int l = 0; l < lines; ++l) {
          static const Json qtys[] = {1, 2, 0.5, "1,5", 3};
          items.push_back(Json{{"p", 1 + static_cast<int>(rng() % PRODUCTS)}, {"q", qtys[rng() % 5]}, {"pr", 2.5}});
        }
        Json sale{{"id", id}, {"at", now()}, {"m", rng() % 2 ? "nagd" : "kart"}, {"items", items}, {"s", 1}};
        std::lock_guard g(sh.mu);
        sh.sent[id] = sale;
        return sale;
      },
      .answered = [&sh](const till::Upload& u) {
        if (!u.fault.empty()) sh.faults.push_back(u.fault);
        sh.acked.insert(u.done.begin(), u.done.end());
      }};
}

TEST(CrashTest, KilledServerLosesNoAcknowledgedSaleAndStoresNoneTwice) {
  TempDir dir;
  std::string data = (dir.path() / "data").string();
  setenv("QX_TOVRA_DIR", data.c_str(), 1);
  std::string token;
  {
    Store st;
    st.set_meta("phone", seed::kPhone);
    st.set_meta("salt", seed::kSalt);
    seed::add_staff(st, {.id = 1, .name = "Aysel", .role = "kassir", .pin_hash = "x", .created_at = ""});
    for (int p = 1; p <= PRODUCTS; ++p)
      seed::add_product(st, {.name = "Mal " + std::to_string(p), .price = 2.5, .cost = 1, .stock = START_STOCK});
    seed::set_setting(st, "stock", true);
    token = open_session(st, "crash-test", "127.0.0.1");
  }

  till::ServeProcess server(TOVRA_SERVE_BIN, data);
  Shared sh;
  std::vector<std::thread> tills;
  for (int k = 0; k < TILLS; ++k) tills.emplace_back(run_till, k, std::ref(sh), token, till_plan(k, sh));

  std::mt19937 rng(42);
  const int n = crash_rounds();
  kill_rounds(sh, server, rng, n, 30, 400);
  // A last run lets every till hand over what it still holds, then stops cleanly.
  last_run(sh, server);
  sh.stop = true;
  for (auto& t : tills) t.join();
  EXPECT_EQ(server.stop(), 0);
  EXPECT_EQ(sh.pending.load(), 0);
  EXPECT_TRUE(sh.faults.empty()) << sh.faults.front();

  Store st;
  // Every acknowledged sale is stored with exactly the lines its till sent.
  std::set<std::string> stored;
  for (Row& r : st.q("SELECT id FROM sales").fetchall()) stored.insert(r["id"].get<std::string>());
  int missing = 0, wrong_lines = 0;
  for (const std::string& id : sh.acked) {
    if (!stored.count(id)) {
      ++missing;
      continue;
    }
    Json want = sh.sent[id]["items"];
    auto got = st.q("SELECT product_id, qty FROM sale_items WHERE sale_id = ? ORDER BY id", {id}).fetchall();
    bool same = got.size() == want.size();
    for (size_t l = 0; same && l < got.size(); ++l) {
      double q = want[l]["q"].is_string() ? 1.5 : want[l]["q"].get<double>();
      same = got[l]["product_id"] == want[l]["p"] && got[l]["qty"].get<double>() == q;
    }
    if (!same) ++wrong_lines;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(wrong_lines, 0);
  // Nothing stored that no till sent; after the last run every sent sale is acknowledged.
  for (const std::string& id : stored) EXPECT_TRUE(sh.sent.count(id)) << id;
  EXPECT_EQ(stored.size(), sh.sent.size());
  EXPECT_EQ(sh.acked.size(), sh.sent.size());
  // Sale numbers are unique and run without a gap.
  EXPECT_EQ(st.one("SELECT COUNT(DISTINCT no) FROM sales"), static_cast<std::int64_t>(stored.size()));
  EXPECT_EQ(st.one("SELECT MAX(no) FROM sales"), static_cast<std::int64_t>(stored.size()));
  EXPECT_EQ(st.one("SELECT COUNT(*) FROM sale_items WHERE sale_id NOT IN (SELECT id FROM sales)"), 0);
  // Stock moved exactly once per stored line.
  for (Row& r : st.q("SELECT p.id, p.stock, COALESCE((SELECT SUM(qty) FROM sale_items i WHERE i.product_id = p.id), 0) "
                     "AS sold FROM products p")
                    .fetchall())
    EXPECT_NEAR(r["stock"].get<double>(), START_STOCK - r["sold"].get<double>(), 1e-6) << r.dump();
  EXPECT_EQ(st.one("PRAGMA integrity_check"), "ok");
  std::printf("crash test: %d rounds, %zu sales acknowledged and stored, %lld lines, %d uploads cut off\n", n,
              stored.size(), static_cast<long long>(st.one("SELECT COUNT(*) FROM sale_items").get<std::int64_t>()),
              sh.cut_off.load());
  unsetenv("QX_TOVRA_DIR");
}

}  // namespace
}  // namespace tovra::testing
