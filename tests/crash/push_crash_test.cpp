// Crash safety of the push: the harness pushes to the fake hosted edition in a loop while
// tills upload and void sales over HTTP and the day is closed, and the process is killed
// with SIGKILL at random moments and started again. After the last clean cycles the
// hosted edition holds every sale in its final status, nothing is marked sent that it
// did not confirm in that status, every pulled sale is stored once, and stock moved
// exactly once for every line of every sale that stands.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/till_client.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "store/access.h"
#include "store/store.h"
#include "tests/crash/till_loop.h"
#include "tests/support/fixture.h"
#include "tests/support/hosted_shop.h"

namespace tovra::testing {
namespace {

constexpr int TILLS = 3;
constexpr int PRODUCTS = 20;
constexpr double START_STOCK = 100000;
constexpr const char* SALT = "00112233aabbccdd";

struct Shared : TillRun {
  std::set<std::string> uploaded;  // acknowledged by the server
  std::vector<std::string> faults;
  std::atomic<int> voids{0}, closes{0}, pushes{0}, pushes_cut{0};
};

void fault(Shared& sh, const std::string& what) {
  std::lock_guard g(sh.mu);
  sh.faults.push_back(what);
}

// One till: cash sales of up to three lines, up to 30 held at a time.
TillPlan till_plan(int k, Shared& sh) {
  return TillPlan{
      .id_prefix = 'p',
      .seed = 2000u + static_cast<unsigned>(k),
      .hold = 30,
      .most_new = 10,
      .make_sale = [](std::mt19937& rng, const std::string& id) {
        Json items = Json::array();
        for (int l = 0, lines = 1 + static_cast<int>(rng() % 3); l < lines; ++l)
          items.push_back(Json{{"p", 1 + static_cast<int>(rng() % PRODUCTS)}, {"q", 1 + static_cast<int>(rng() % 3)}, {"pr", 2.5}});
        return Json{{"id", id}, {"at", now()}, {"m", "nagd"}, {"items", items}};
      },
      .answered = [&sh](const till::Upload& u) {  // under sh.mu
        if (!u.fault.empty()) sh.faults.push_back("sync: " + u.fault);
        sh.uploaded.insert(u.done.begin(), u.done.end());
      }};
}

// The owner voids uploaded sales now and then and closes the day once in a while.
void run_owner(Shared& sh, const std::string& token) {
  std::mt19937 rng(77);
  const std::vector<std::pair<std::string, std::string>> owner{{"x-token", token}, {"x-staff", "1"}, {"x-pin", "1234"}};
  while (!sh.stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    int port = sh.port;
    if (port == 0 || sh.draining) continue;
    std::string id;
    {
      std::lock_guard g(sh.mu);
      if (sh.uploaded.empty()) continue;
      auto it = sh.uploaded.begin();
      std::advance(it, rng() % sh.uploaded.size());
      id = *it;
    }
    Json req = rng() % 25 == 0 ? Json{{"a", "z_close"}} : Json{{"a", "sale_void"}, {"id", id}};
    till::Reply r = till::post_api_with(port, req.dump(), owner);
    if (r.status == 200) ++(req["a"] == "z_close" ? sh.closes : sh.voids);
    else if (r.status != 0 && r.status != 400) fault(sh, req.dump() + ": " + std::to_string(r.status) + " " + r.body);
  }
}

void run_pusher(Shared& sh, till::ServeProcess& serve) {
  int id = 0;
  while (!sh.stop) {
    if (sh.port == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    Json a = serve.request(Json{{"id", ++id}, {"do", "push"}}, 10000);
    if (a.is_null()) ++sh.pushes_cut;  // killed while the push ran (or before it was read)
    else if (a.is_object() && a["ok"] == true) ++sh.pushes;
    else if (a.is_object() && a["ok"] == false) fault(sh, "push: " + a.dump());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Json pulled_sale(int k, const std::string& st) {
  char id[32];
  std::snprintf(id, sizeof id, "site%012d", k);
  return Json{{"id", id}, {"st", st}, {"at", now()}, {"t", 5},
              {"items", {{{"p", 5001 + k % PRODUCTS}, {"q", 1}, {"pr", 2.5}, {"t", 2.5}}, {{"n", "Sous"}, {"q", 2}}}}};
}

TEST(PushCrashTest, KilledHarnessLosesAndDoublesNothingItPushesOrPulls) {
  TempDir dir;
  std::string data = (dir.path() / "data").string();
  setenv("QX_TOVRA_DIR", data.c_str(), 1);
  FakeSite site;
  HostedShop hosted(site);
  std::string token;
  {
    StoreDeps deps = site.deps(5);
    Store st("", deps);
    st.set_meta("phone", "994501234567");
    st.set_meta("salt", SALT);
    st.set_meta("site_token", "cloud-token-1");
    st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (1, 'Elvin', 'owner', ?, '')",
         {pin_hash(SALT, "1234")});
    for (int p = 1; p <= PRODUCTS; ++p)
      st.q("INSERT INTO products(name, price, stock, pos, updated_at) VALUES (?, 2.5, ?, ?, ?)",
           {"Mal " + std::to_string(p), START_STOCK, p, now()});
    Json settings = st.settings();
    settings["stock"] = true;
    st.save_settings(settings);
    token = open_session(st, "crash-test", "127.0.0.1");
  }
  // The hosted edition sells too: sales arrive, and some of them are voided there later.
  std::map<std::string, std::string> pulled_final;
  int pulled = 0;
  auto pull_more = [&](std::mt19937& rng) {
    for (int k = 0; k < 4; ++k, ++pulled) {
      Json e = pulled_sale(pulled, "ok");
      hosted.add_pull(e);
      pulled_final[e["id"]] = "ok";
    }
    int flip = static_cast<int>(rng() % pulled);
    std::string st = pulled_final[pulled_sale(flip, "").at("id")] == "ok" ? "void" : "ok";
    hosted.add_pull(pulled_sale(flip, st));
    pulled_final[pulled_sale(flip, "").at("id")] = st;
  };

  till::ServeProcess serve(TOVRA_SERVE_BIN, data, {"--control", "--site", site.url()});
  Shared sh;
  std::vector<std::thread> workers;
  for (int k = 0; k < TILLS; ++k) workers.emplace_back(run_till, k, std::ref(sh), token, till_plan(k, sh));
  workers.emplace_back(run_owner, std::ref(sh), token);
  workers.emplace_back(run_pusher, std::ref(sh), std::ref(serve));

  std::mt19937 rng(4242);
  const int n = crash_rounds();
  kill_rounds(sh, serve, rng, n, 100, 500, [&] { pull_more(rng); });
  // The last run: the tills hand over what they hold, then the pushes run clean.
  last_run(sh, serve);
  sh.stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(sh.pending.load(), 0);
  int id = 1000000;
  for (int k = 0; k < 20; ++k) {
    Json pending = serve.request(Json{{"id", ++id}, {"do", "pending"}});
    Json pushed = serve.request(Json{{"id", ++id}, {"do", "push"}});
    ASSERT_EQ(pushed["ok"], true) << pushed.dump();
    if (pending["result"] == 0 && pushed["result"] == 0 && hosted.acknowledged().size() == pulled_final.size()) break;
  }
  EXPECT_EQ(serve.request(Json{{"id", ++id}, {"do", "pending"}})["result"], 0);
  EXPECT_EQ(serve.stop(), 0);
  EXPECT_TRUE(sh.faults.empty()) << sh.faults.front();

  Store st("", site.deps(5));
  std::map<std::string, std::string> hosted_sales = hosted.sales();
  auto confirmed = hosted.confirmed();
  int till_sales = 0, pulled_sales = 0, wrong = 0;
  for (Row& r : st.q("SELECT id, status, pushed, offline FROM sales").fetchall()) {
    std::string sid = r["id"], status = r["status"];
    if (r["offline"] == 2) {
      ++pulled_sales;
      // Stored once with its lines once, in the hosted edition's last status.
      EXPECT_EQ(pulled_final.count(sid), 1u) << sid;
      EXPECT_EQ(status, pulled_final[sid]) << sid;
      EXPECT_EQ(st.one("SELECT COUNT(*) FROM sale_items WHERE sale_id = ?", {sid}), 2) << sid;
      EXPECT_EQ(hosted_sales.count(sid), 0u) << sid << " was pushed back";
      continue;
    }
    ++till_sales;
    // Every stored sale reached the hosted edition in its final status, and a sale marked
    // sent was confirmed in that status.
    if (hosted_sales[sid] != status) ++wrong;
    ASSERT_EQ(r["pushed"], 1) << sid;
    auto& seen = confirmed[sid];
    EXPECT_NE(std::find(seen.begin(), seen.end(), status), seen.end()) << sid;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(pulled_sales, static_cast<int>(pulled_final.size()));
  EXPECT_EQ(hosted.acknowledged(), pulled_final);
  // The hosted edition holds nothing that the shop does not.
  for (const auto& [sid, status] : hosted_sales) EXPECT_FALSE(st.one("SELECT 1 FROM sales WHERE id = ?", {sid}).is_null()) << sid;
  // Every day close reached it; every product has the cloud id it gave.
  for (Row& r : st.q("SELECT id FROM z").fetchall()) EXPECT_EQ(hosted.z().count(std::to_string(r["id"].get<std::int64_t>())), 1u);
  EXPECT_EQ(st.one("SELECT COUNT(*) FROM z WHERE pushed = 0"), 0);
  auto cloud_ids = hosted.products();
  for (Row& r : st.q("SELECT id, site_id FROM products").fetchall())
    EXPECT_EQ(r["site_id"], cloud_ids[r["id"].get<std::int64_t>()]) << r.dump();
  // Stock moved exactly once for every line of every sale that stands.
  for (Row& r : st.q("SELECT p.id, p.stock, COALESCE((SELECT SUM(i.qty) FROM sale_items i JOIN sales s ON s.id = i.sale_id "
                     "WHERE i.product_id = p.id AND s.status = 'ok'), 0) AS sold FROM products p")
                    .fetchall())
    EXPECT_NEAR(r["stock"].get<double>(), START_STOCK - r["sold"].get<double>(), 1e-6) << r.dump();
  EXPECT_EQ(st.one("PRAGMA integrity_check"), "ok");
  std::printf("push crash test: %d rounds, %d sales pushed (%lld void), %d pulled, %d day closes, %d pushes answered, "
              "%d pushes cut off by the kill, %d exchanges with the hosted edition, %d uploads cut off\n",
              n, till_sales, static_cast<long long>(st.one("SELECT COUNT(*) FROM sales WHERE status = 'void' AND offline != 2").get<std::int64_t>()),
              pulled_sales, static_cast<int>(st.one("SELECT COUNT(*) FROM z").get<std::int64_t>()), sh.pushes.load(),
              sh.pushes_cut.load(), hosted.pushes(), sh.cut_off.load());
  unsetenv("QX_TOVRA_DIR");
}

}  // namespace
}  // namespace tovra::testing
