// What a broken or hostile hosted edition costs the shop's server, against the loopback
// fake through the real curl client:
//  - peak memory (VmHWM) of one push cycle per reply shape, each in a process of its own,
//    against an ordinary cycle (300 sales x 5 lines out, 200 pulled sales x 5 lines back):
//    an endless body, a 40 MB and a 200 MB "done" list (both beyond the size limit), and
//    the worst shape just inside the limit (a "done" list of 16 million small elements);
//  - the Store-lock time of the largest reply that is applied in full (10,000 products
//    mapped, 300 sales x 50 lines confirmed, 50 day closes, 200 pulled sales x 200 lines
//    with stock keeping on) against the ordinary reply;
//  - with `trickle`, the time of an exchange whose reply comes one byte every 15 s (the
//    real silence limit and deadline; the runs go side by side, about two minutes).
// Usage: bench_hostile_site [RUNS [trickle]]   (at least 3 runs; min / median / max)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "cloud/cloud.h"
#include "common/clock.h"
#include "store/meta_keys.h"
#include "store/store.h"
#include "tests/support/fake_site.h"

using namespace tovra;
using tovra::testing::FakeSite;
using tovra::testing::SiteReply;
using tovra::bench::Figures;
using tovra::bench::ms_since;
using tovra::bench::sale_id;
using tovra::bench::Steady;
namespace fs = std::filesystem;

namespace {

constexpr const char* ONE_DECIMAL = "%10.1f %10.1f %10.1f";

// A shop with `products` products (no cloud ids yet) and `sales` unsent sales of
// `lines` lines, plus 50 unsent day closes; stock keeping on.
void seed_shop(Store& st, int products, int sales, int lines) {
  ImmediateTransaction tx(st);
  st.set_meta(meta_key::SITE_TOKEN, "bench-token");
  st.save_settings(Json{{"stock", true}});
  for (int p = 1; p <= products; ++p)
    st.q("INSERT INTO products(id, name, price, cost, stock, pos, updated_at) VALUES (?,?,2.5,1.25,1000000,?,?)",
         {p, "Məhsul " + std::to_string(p), p, "2025-03-01 10:00:00"});
  for (int k = 0; k < sales; ++k) {
    std::string id = sale_id("sale0", k);
    st.q("INSERT INTO sales(id, no, method, subtotal, total, created_at, received_at) VALUES (?,?,'nagd',30,30,?,?)",
         {id, k + 1, "2025-03-10 08:00:00", "2025-03-10 08:00:01"});
    for (int l = 0; l < lines; ++l)
      st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?,?,'Mal',1,2.5,2.5)",
           {id, 1 + (k * lines + l) % products});
  }
  for (int z = 1; z <= 50; ++z)
    st.q("INSERT INTO z(id, no, closed_at, closed_by, cnt, cash, card, total, voids) "
         "VALUES (?,?,'2025-03-01 23:00:00','Elvin',40,300.5,120,420.5,2)",
         {z, z});
  tx.commit();
}

// The reply that confirms everything the shop above sends and brings `pulled` sales of
// `lines` lines on its products.
Json full_reply(int products, int sales, int pulled, int lines) {
  Json map = Json::object(), done = Json::array(), z = Json::array(), pull = Json::array();
  for (int p = 1; p <= products; ++p) map[std::to_string(p)] = 700000 + p;
  for (int k = 0; k < sales; ++k) done.push_back(sale_id("sale0", k));
  for (int k = 1; k <= 50; ++k) z.push_back(std::to_string(k));
  for (int k = 0; k < pulled; ++k) {
    Json items = Json::array();
    for (int l = 0; l < lines; ++l)
      items.push_back(Json{{"p", 700001 + (k * lines + l) % products}, {"n", "Saytdan satılan mal"}, {"q", 1},
                           {"pr", 3.5}, {"t", 3.5}, {"c", 1}});
    pull.push_back(Json{{"id", sale_id("site0", k)}, {"st", "ok"}, {"at", "2025-03-10 08:30:00"}, {"sn", "Aysel"},
                        {"m", "kart"}, {"sub", 3.5 * lines}, {"t", 3.5 * lines}, {"items", std::move(items)}});
  }
  return Json{{"ok", true}, {"map", map}, {"done", done}, {"z", z}, {"pull", pull}};
}

struct Shape {
  int products, sales, lines, pulled, pulled_lines;
};
constexpr Shape ORDINARY{1000, 300, 5, 200, 5};
constexpr Shape LARGEST{10000, 300, 50, 200, 200};

// A "done" list of `bytes` bytes of `unit`.
SiteReply done_list(const std::string& unit, size_t bytes) {
  return SiteReply::streamed("{\"done\": [", unit, bytes / unit.size(), "0]}");
}

long peak_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// One push cycle against one reply shape in this process; prints its peak memory and
// how the cycle ended.
int one_case(const std::string& name) {
  fs::path base = fs::temp_directory_path() / ("tovra-bench-hostile-" + std::to_string(getpid()));
  fs::create_directories(base);
  setenv("QX_TOVRA_DIR", base.c_str(), 1);
  FakeSite site;
  const Shape shape = name == "largest" ? LARGEST : ORDINARY;
  if (name == "ordinary" || name == "largest")
    site.queue("pc_push", SiteReply::json(full_reply(shape.products, shape.sales, shape.pulled, shape.pulled_lines)));
  else if (name == "endless")
    site.queue("pc_push", SiteReply::endless_body("{\"done\": [", "\"aaaaaaaaaaaaaaaa\", "));
  else if (name == "done40MB")
    site.queue("pc_push", done_list("1,", 40'000'000));
  else if (name == "done200MB")
    site.queue("pc_push", done_list("1,", 200'000'000));
  else if (name == "done-at-limit")
    site.queue("pc_push", done_list("1,", cloud::MAX_REPLY_BYTES - 64));
  else if (name == "lists-at-limit")
    site.queue("pc_push", done_list("[],", cloud::MAX_REPLY_BYTES - 64));
  else if (name == "objects-at-limit")
    site.queue("pc_push", done_list("{},", cloud::MAX_REPLY_BYTES - 64));
  else if (name == "texts-at-limit")
    site.queue("pc_push", done_list("\"\",", cloud::MAX_REPLY_BYTES - 64));
  else
    return std::fprintf(stderr, "no case %s\n", name.c_str()), 2;
  std::string outcome;
  {
    Store st((base / "tovra.db").string(), site.deps());
    seed_shop(st, shape.products, shape.sales, shape.lines);
    try {
      outcome = "applied, done " + std::to_string(st.push_site("bench"));
    } catch (const std::exception& e) {
      outcome = std::string("failed: ") + e.what();
    }
  }
  std::printf("%ld %s\n", peak_kb(), outcome.c_str());
  fs::remove_all(base);
  return 0;
}

// Peak memory of each shape over `runs` processes, against the ordinary cycle.
void memory(const std::string& self, int runs) {
  const char* cases[] = {"ordinary",      "endless",        "done40MB",         "done200MB",     "done-at-limit",
                         "lists-at-limit", "objects-at-limit", "texts-at-limit", "largest"};
  std::printf("peak memory (VmHWM) of one push cycle, each in a process of its own; %d runs\n", runs);
  std::printf("%-16s %10s %10s %10s  (MB)  median/ordinary  outcome\n", "", "min", "median", "max");
  double ordinary = 0;
  for (const char* c : cases) {
    Figures mb;
    std::string outcome;
    for (int run = 0; run < runs; ++run) {
      FILE* p = popen((self + " --one " + c).c_str(), "r");
      char line[1024] = "";
      if (!p || !fgets(line, sizeof line, p)) std::fprintf(stderr, "case %s gave nothing\n", c);
      if (p) pclose(p);
      char* rest = nullptr;
      mb.add(std::strtol(line, &rest, 10) / 1024.0);
      outcome = rest ? rest + 1 : "";
      if (!outcome.empty() && outcome.back() == '\n') outcome.pop_back();
      if (outcome.size() > 90) outcome = outcome.substr(0, 90) + "...";
    }
    if (ordinary == 0) ordinary = mb.median();
    std::printf("%-16s %s  %8.2fx        %s\n", c, mb.text(ONE_DECIMAL).c_str(), mb.median() / ordinary, outcome.c_str());
  }
}

// The two stretches under the Store lock as the cycle runs them (its reads; the reply's
// transaction), for one reply shape.
double lock_ms(const fs::path& base, const Shape& shape, int run) {
  fs::path db = base / ("lock" + std::to_string(shape.products) + "-" + std::to_string(run) + ".db");
  Store st(db.string());
  seed_shop(st, shape.products, shape.sales, shape.lines);
  const Json reply = full_reply(shape.products, shape.sales, shape.pulled, shape.pulled_lines);
  auto t0 = Steady::now();
  cloud::PushRead sent;
  {
    std::lock_guard g(st.lock());
    sent = cloud::read_push(st);
  }
  double held = ms_since(t0);
  sent.token = "bench-token";
  cloud::build_payload(sent, "bench");
  cloud::ReplyPlan plan = cloud::check_reply(sent, reply);  // before the lock in the cycle too
  t0 = Steady::now();
  cloud::store_reply(st, sent, plan);
  held += ms_since(t0);
  if (st.pending_push() != 0) std::fprintf(stderr, "the reply did not confirm everything\n");
  return held;
}

void lock_time(int runs) {
  fs::path base = fs::temp_directory_path() / ("tovra-bench-hostile-lock-" + std::to_string(getpid()));
  fs::create_directories(base);
  setenv("QX_TOVRA_DIR", base.c_str(), 1);
  Figures ordinary, largest;
  for (int run = 0; run < runs; ++run) {
    ordinary.add(lock_ms(base, ORDINARY, run));
    largest.add(lock_ms(base, LARGEST, run));
  }
  size_t bytes = full_reply(LARGEST.products, LARGEST.sales, LARGEST.pulled, LARGEST.pulled_lines).dump().size();
  std::printf("\nStore lock held by one cycle (its reads and the reply's transaction); %d runs\n", runs);
  std::printf("%-40s %10s %10s %10s  (ms)\n", "", "min", "median", "max");
  std::printf("%-40s %s\n", "ordinary reply (200 x 5 pulled)", ordinary.text(ONE_DECIMAL).c_str());
  std::printf("%-40s %s\n", "largest applied reply (200 x 200 pulled)", largest.text(ONE_DECIMAL).c_str());
  std::printf("largest reply: %.1f MB of JSON; lock held largest / ordinary (median): %.2fx\n", bytes / 1e6,
              largest.median() / ordinary.median());
  fs::remove_all(base);
}

// Exchanges whose reply comes one byte every 15 s, side by side, with the real limits.
void trickle(int runs) {
  fs::path base = fs::temp_directory_path() / ("tovra-bench-hostile-trickle-" + std::to_string(getpid()));
  fs::create_directories(base);
  setenv("QX_TOVRA_DIR", base.c_str(), 1);
  FakeSite site;
  std::vector<std::future<std::pair<double, std::string>>> done;
  for (int run = 0; run < runs; ++run) {
    site.queue("pc_push", SiteReply::trickled(SiteReply::json(Json{{"done", Json::array()}}), std::chrono::seconds(15)));
    done.push_back(std::async(std::launch::async, [&, run] {
      StoreDeps deps = site.deps();  // the real silence limit and deadline
      Store st((base / ("trickle" + std::to_string(run) + ".db")).string(), deps);
      st.set_meta(meta_key::SITE_TOKEN, "bench-token");
      auto t0 = Steady::now();
      std::string outcome = "applied";
      try {
        st.push_site("bench");
      } catch (const std::exception& e) {
        outcome = e.what();
      }
      return std::make_pair(ms_since(t0) / 1000, outcome);
    }));
  }
  Figures s;
  std::string outcome;
  for (auto& f : done) {
    auto [took, what] = f.get();
    s.add(took);
    outcome = what;
  }
  std::printf("\nreply trickled one byte every 15 s (silence limit 20 s, deadline %.0f s); %d runs side by side\n",
              SITE_DEADLINE_SECONDS, runs);
  std::printf("%-40s %10s %10s %10s  (s)\n", "", "min", "median", "max");
  std::printf("%-40s %s\n", "exchange took", s.text(ONE_DECIMAL).c_str());
  std::printf("took / deadline (median): %.3fx; outcome: %s\n", s.median() / SITE_DEADLINE_SECONDS,
              outcome.c_str());
  fs::remove_all(base);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  if (argc == 3 && std::string(argv[1]) == "--one") return one_case(argv[2]);
  int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 3;
  bool with_trickle = argc > 2 && std::string(argv[2]) == "trickle";
  memory(fs::canonical("/proc/self/exe").string(), runs);
  lock_time(runs);
  if (with_trickle) trickle(runs);
  return 0;
}
