// A shop of days, a year and five years against the headless server: what a till does
// alone, what the owner's and the program's own work costs, and how long a till that
// sells every 20 ms waits while that work runs. One or more server builds are measured
// in the same run on the same cached shops, side by side.
//
//   bench_years [--serve NAME=PATH]... [--sizes day,year,5y] [--cache DIR]
//               [--server-cores 0,1] [--client-cores 2,3] [--soak SECONDS] [--tills 20]
//               [--uploads-only] [--uploads N]
//
// --serve: a tovra-serve to measure (repeatable; default this build's, named "this").
// The shops are built with the schema of the first one and cached in --cache (default
// $TOVRA_BENCH_CACHE, else /tmp/tovra-years); each build gets a fresh copy of a shop.
// --soak: instead of the table, 20 tills (--tills) sell on the one-year shop for that
// many seconds against the last --serve; what they sent is counted in the database after,
// and the server's memory is sampled throughout.
// --uploads-only: of the table, the start, log-in and the uploads alone (to try a change
// to the upload quickly; the full table is the one to report). --uploads: how many come
// back to back in each run (default 20; a longer row reaches the log's ceiling).
#include <sched.h>
#include <sys/types.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/till_client.h"
#include "bench/years_api.h"
#include "bench/years_shop.h"
#include "common/clock.h"
#include "platform/file_flush.h"

using namespace tovra;
using namespace tovra::years;
namespace fs = std::filesystem;
using bench::Figures;
using bench::ms_since;
using bench::Steady;

namespace {

struct Build {
  std::string name, binary;
};

struct Options {
  std::vector<Build> builds;
  std::vector<std::string> sizes{"day", "year"};
  std::string cache, server_cores = "0,1", client_cores = "2,3";
  double soak_seconds = 0;
  int tills = 20;
  bool uploads_only = false;
  int uploads = 20;  // back to back, per run
};

int days_of(const std::string& size) {
  if (size == "day") return 1;
  if (size == "year") return 365;
  if (size == "5y") return 1826;
  return 0;
}

std::vector<std::string> split(const std::string& t, char sep) {
  std::vector<std::string> out;
  std::stringstream in(t);
  for (std::string part; std::getline(in, part, sep);)
    if (!part.empty()) out.push_back(part);
  return out;
}

void pin_to_cores(const std::string& cores) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const std::string& c : split(cores, ',')) CPU_SET(std::atoi(c.c_str()), &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

std::vector<std::string> serve_command(const Options& o, const Build& b) {
  return {"/usr/bin/taskset", "-c", o.server_cores, b.binary};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// A fresh copy of a cached shop in a data folder of its own.
struct ShopCopy {
  fs::path dir;
  std::string data;
  ShopCopy(const std::string& shop_db, const std::string& tag) {
    dir = fs::temp_directory_path() / ("tovra-years-run-" + std::to_string(::getpid()) + "-" + tag);
    fs::remove_all(dir);
    data = (dir / "data").string();
    fs::create_directories(data);
    fs::copy_file(shop_db, fs::path(data) / "tovra.db");
    // On the disk before the server opens it, as a shop's own file is: else the first
    // flush of the database writes out the whole copy.
    platform::flush_file(fs::path(data) / "tovra.db");
  }
  ~ShopCopy() { fs::remove_all(dir); }
  std::string db() const { return (fs::path(data) / "tovra.db").string(); }
};

// What the bench needs to know of a shop before its server starts.
struct ShopFacts {
  long long sales = 0, lines = 0;
  double mb = 0;
  std::string last_day;              // the open day, "%Y-%m-%d"
  std::vector<std::string> to_void;  // sales of the history still standing
  Catalogue cat;
};

// `cached`: the shop in the cache, read as a file that nothing changes, so that no WAL
// files are left beside it.
ShopFacts read_facts(const std::string& db_path, bool cached = false) {
  SQLite::Database db(cached ? "file:" + db_path + "?immutable=1" : db_path,
                      SQLite::OPEN_READONLY | (cached ? SQLite::OPEN_URI : 0));
  ShopFacts f;
  f.sales = db.execAndGet("SELECT COUNT(*) FROM sales").getInt64();
  f.lines = db.execAndGet("SELECT COUNT(*) FROM sale_items").getInt64();
  f.mb = static_cast<double>(fs::file_size(db_path)) / 1048576.0;
  f.last_day = db.execAndGet("SELECT substr(MAX(created_at), 1, 10) FROM sales").getString();
  // Sales from the middle of the history.
  SQLite::Statement st(db, "SELECT id FROM sales WHERE status = 'ok' ORDER BY no LIMIT 50 OFFSET ?");
  st.bind(1, static_cast<std::int64_t>(f.sales / 2));
  while (st.executeStep()) f.to_void.push_back(st.getColumn(0).getString());
  f.cat = Catalogue::read(db);
  return f;
}

std::string shift_day(const std::string& day, int by) {
  return shift_time_text(day + " 12:00:00", by * 86400LL).value_or(day + " 12:00:00").substr(0, 10);
}

// A till that uploads one sale every 20 ms and keeps how long each upload took.
class SellingTill {
 public:
  SellingTill(int port, const std::string& token, const Catalogue& cat, std::uint64_t seed)
      : port_(port), token_(token), maker_(cat, seed), t0_(Steady::now()) {
    thread_ = std::thread([this] { run(); });
  }
  ~SellingTill() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double clock_ms() const { return ms_since(t0_); }
  // The longest upload that was under way at any moment of [from, to] (ms of clock_ms).
  double worst_during(double from, double to) {
    std::lock_guard g(mu_);
    double worst = 0;
    for (const auto& [start, took] : samples_)
      if (start <= to && start + took >= from) worst = std::max(worst, took);
    return worst;
  }
  long failures() const { return failures_; }

 private:
  void run() {
    while (!stop_) {
      Json sale = upload_form(maker_.make(now()));
      const std::string body = Json{{"a", "sync"}, {"sales", Json::array({sale})}}.dump();
      double start = clock_ms();
      // Waited for as long as it takes: the wait itself is what is measured.
      till::Reply r = till::post_api(port_, body, token_, 600000);
      double took = clock_ms() - start;
      Json reply = Json::parse(r.body, nullptr, false);
      if (r.status != 200 || !reply.is_object() || reply["done"] != Json::array({sale["id"]})) ++failures_;
      {
        std::lock_guard g(mu_);
        samples_.emplace_back(start, took);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int port_;
  std::string token_;
  SaleMaker maker_;
  Steady::time_point t0_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<long> failures_{0};
  std::mutex mu_;
  std::vector<std::pair<double, double>> samples_;
};

// The figures of one build on one shop, in the order they are printed.
using Table = std::vector<std::pair<std::string, std::string>>;

std::string mmm(Figures f) { return f.v.empty() ? "-" : f.text("%8.1f %8.1f %8.1f"); }

double timed(const std::function<void()>& f) {
  auto t0 = Steady::now();
  f();
  return ms_since(t0);
}

// One build serving a fresh copy of a shop, and a logged-in device on it.
struct Served {
  ShopCopy copy;
  ShopFacts facts;
  till::ServeProcess server;
  double start_ms = 0;
  Device dev;
  SaleMaker maker;
  int control_id = 0;
  size_t voided = 0;  // of facts.to_void
  long till_failures = 0;
  unsigned tills_started = 0;  // each with sales of its own

  Served(const Options& o, const Build& b, const std::string& shop_db)
      : copy(shop_db, std::to_string(std::hash<std::string>{}(b.name))),
        facts(read_facts(copy.db())),
        server(serve_command(o, b), copy.data, {"--control"}),
        maker(facts.cat, 4242) {
    auto t0 = Steady::now();
    dev.port = server.start();
    start_ms = ms_since(t0);
    if (!dev.log_in()) throw std::runtime_error("log-in refused");
  }
  Json control(const char* what) {
    Json a = server.request(Json{{"id", ++control_id}, {"do", what}}, 600000);
    if (!a.is_object() || a["ok"] != true) throw std::runtime_error(std::string(what) + " failed: " + a.dump());
    return a;
  }
  // An upload of `n` sales made now.
  Json batch(int n) {
    Json sales = Json::array();
    for (int s = 0; s < n; ++s) sales.push_back(upload_form(maker.make(now())));
    return Json{{"a", "sync"}, {"sales", sales}};
  }
  // Uploads `n` sales made now; their ids.
  std::vector<std::string> upload_new(int n) {
    Json b = batch(n);
    dev.call(b);
    std::vector<std::string> ids;
    for (const Json& sale : b["sales"]) ids.push_back(sale["id"]);
    return ids;
  }
  Json report(int days) const {
    return Json{{"a", "report"}, {"p", "range"}, {"from", shift_day(facts.last_day, 1 - days)}, {"to", facts.last_day}};
  }
};

// The builds of one shop, measured by turns: every run of a figure goes to each build
// in turn before the next run, so that what else the machine does falls on all alike.
class Turns {
 public:
  Turns(const Options& o, const std::string& shop_db) {
    for (const Build& b : o.builds) served_.push_back(std::make_unique<Served>(o, b, shop_db));
    tables_.resize(served_.size());
    for (size_t k = 0; k < served_.size(); ++k)
      tables_[k].emplace_back("start (open the shop, once)", mmm(Figures{{served_[k]->start_ms}}));
  }

  // Rows `names`, from three runs of `run` on each build; a run gives one value a row.
  void rows(const std::vector<std::string>& names, const std::function<std::vector<double>(Served&)>& run) {
    std::vector<std::vector<Figures>> f(served_.size(), std::vector<Figures>(names.size()));
    for (int r = 0; r < 3; ++r)
      for (size_t b = 0; b < served_.size(); ++b) {
        std::vector<double> v = run(*served_[b]);
        for (size_t k = 0; k < names.size(); ++k) f[b][k].add(v.at(k));
      }
    for (size_t b = 0; b < served_.size(); ++b)
      for (size_t k = 0; k < names.size(); ++k) tables_[b].emplace_back(names[k], mmm(f[b][k]));
  }
  // A row of one action's time; a light action's run is the median of `calls` calls.
  void row(const std::string& name, const std::function<void(Served&)>& action, int calls = 1) {
    rows({name}, [&](Served& s) {
      Figures one;
      for (int c = 0; c < calls; ++c) one.add(timed([&] { action(s); }));
      return std::vector<double>{one.median()};
    });
  }
  // Work on each build that gives no row.
  void each(const std::function<void(Served&)>& work) {
    for (auto& s : served_) work(*s);
  }
  // Moves the rows `names` to just after the row `after`.
  void move_rows(const std::vector<std::string>& names, const std::string& after) {
    for (Table& t : tables_) {
      Table moved, rest;
      for (auto& r : t) (std::find(names.begin(), names.end(), r.first) != names.end() ? moved : rest).push_back(r);
      auto at = std::find_if(rest.begin(), rest.end(), [&](const auto& r) { return r.first == after; });
      rest.insert(at == rest.end() ? at : at + 1, moved.begin(), moved.end());
      t = std::move(rest);
    }
  }
  // A row of a text each build gives once.
  void note(const std::string& name, const std::function<std::string(Served&)>& of) {
    for (size_t b = 0; b < served_.size(); ++b) tables_[b].emplace_back(name, of(*served_[b]));
  }

  std::vector<Table> finish() {
    for (auto& s : served_) s->server.stop();
    return std::move(tables_);
  }

 private:
  std::vector<std::unique_ptr<Served>> served_;
  std::vector<Table> tables_;
};

// What each action costs with nothing else running.
void measure_alone(Turns& t) {
  t.row("log-in", [](Served& s) {
    if (!Device{s.dev.port, ""}.log_in()) throw std::runtime_error("log-in refused");
  });
  t.row("boot", [](Served& s) { s.dev.call(Json{{"a", "boot"}}); }, 5);
  // The kitchen in a rush: 100 orders just sold and waiting; then the kitchen marks the
  // 80 oldest ready, and the screen should still list the 20 that wait.
  std::map<Served*, std::vector<std::string>> rush;
  t.each([&](Served& s) { rush[&s] = s.upload_new(100); });
  t.row("kitchen poll, 100 orders waiting", [](Served& s) { s.dev.call(Json{{"a", "kitchen"}}); }, 5);
  t.note("kitchen rush: of 20 waiting, listed (count)", [&](Served& s) {
    for (size_t k = 0; k < 80; ++k) s.dev.call(Json{{"a", "kitchen_done"}, {"id", rush[&s][k]}});
    return std::to_string(s.dev.call(Json{{"a", "kitchen"}})["orders"].size());
  });
  t.row("void", [](Served& s) { s.dev.call(Json{{"a", "sale_void"}, {"id", s.facts.to_void.at(s.voided++)}}, true); });
  t.row("report, 31 days", [](Served& s) { s.dev.call(s.report(31), true); });
  t.row("report, 366 days", [](Served& s) { s.dev.call(s.report(366), true); });
  t.row("day status", [](Served& s) { s.dev.call(Json{{"a", "z_status"}}, true); }, 5);
  // Each close finds the 300 sales uploaded just before it open.
  t.rows({"day close"}, [](Served& s) {
    s.upload_new(300);
    return std::vector<double>{timed([&] { s.dev.call(Json{{"a", "z_close"}}, true); })};
  });
  t.row("pending count (window refresh)", [](Served& s) { s.control("pending"); }, 5);
  t.row("backup", [](Served& s) { s.control("backup"); });
}

// A till's worst wait behind each piece of work, with the work's own time beside. The
// till sells only while its own build is measured.
void measure_waits(Turns& t) {
  auto behind = [&](const std::string& what, const std::function<void(Served&)>& work) {
    t.rows({"till's worst wait: " + what, "  (" + what + " itself)"}, [&](Served& s) {
      SellingTill till(s.dev.port, s.dev.token, s.facts.cat, 77 + s.tills_started++);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      double from = till.clock_ms();
      work(s);
      double to = till.clock_ms();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the upload under way comes back
      till.stop();
      s.till_failures += till.failures();
      return std::vector<double>{till.worst_during(from, to), to - from};
    });
  };
  behind("nothing else (1 s)", [](Served&) { std::this_thread::sleep_for(std::chrono::seconds(1)); });
  behind("backup", [](Served& s) { s.control("backup"); });
  behind("report, 366 days", [](Served& s) { s.dev.call(s.report(366), true); });
  behind("day close", [](Served& s) { s.dev.call(Json{{"a", "z_close"}}, true); });
  behind("day status", [](Served& s) { s.dev.call(Json{{"a", "z_status"}}, true); });
  behind("pending count", [](Served& s) { s.control("pending"); });
  behind("22 log-ins at once", [](Served& s) {
    std::vector<std::thread> devices;
    std::atomic<int> refused{0};
    for (int k = 0; k < 22; ++k)
      devices.emplace_back([&] {
        if (!Device{s.dev.port, ""}.log_in(60000)) ++refused;
      });
    for (auto& d : devices) d.join();
    if (refused) throw std::runtime_error(std::to_string(refused.load()) + " of 22 log-ins refused");
  });
  t.note("till's uploads not acknowledged (count)", [](Served& s) { return std::to_string(s.till_failures); });
}

// Uploads of 300 sales with random ids, as the tills batch them, back to back: 20 a run
// (--uploads). Measured last, so that no other figure sees a shop grown by them; printed
// after the boot.
void measure_uploads(Turns& t, int uploads) {
  const std::string n = std::to_string(uploads);
  const std::vector<std::string> names = {"upload 300 sales, median of " + n, "upload 300 sales, p99 of " + n,
                                          "upload 300 sales, longest of " + n};
  t.rows(names, [uploads](Served& s) {
    std::vector<double> took;
    for (int k = 0; k < uploads; ++k) {
      Json b = s.batch(300);
      took.push_back(timed([&] { s.dev.call(b); }));
    }
    return std::vector<double>{percentile(took, 0.5), percentile(took, 0.99), *std::max_element(took.begin(), took.end())};
  });
  t.move_rows(names, "boot");
}

std::vector<Table> measure(const Options& o, const std::string& shop_db) {
  Turns t(o, shop_db);
  if (!o.uploads_only) {
    measure_alone(t);
    measure_waits(t);
  }
  measure_uploads(t, o.uploads);
  return t.finish();
}

// The memory of the process `pid` in MB (0 once it is gone), found by its number, so a
// server of any file name (--serve NAME=PATH) is measured: its own memory (RssAnon) and
// the pages of files it maps (RssFile: the database, read through a mapping, which the
// system may take back at any time).
struct Resident {
  double own = 0, mapped = 0;
};
Resident resident(pid_t pid) {
  Resident r;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string l; std::getline(status, l);) {
    if (l.rfind("RssAnon:", 0) == 0) r.own = std::atof(l.c_str() + 8) / 1024.0;
    if (l.rfind("RssFile:", 0) == 0) r.mapped = std::atof(l.c_str() + 8) / 1024.0;
  }
  return r;
}

// 20 tills selling for `seconds`; every sale acknowledged must be stored once, with its
// three lines once each.
int soak(const Options& o, const Build& b, const std::string& shop_db) {
  ShopCopy copy(shop_db, "soak");
  ShopFacts facts = read_facts(copy.db());
  till::ServeProcess server(serve_command(o, b), copy.data, {});
  const int port = server.start();
  Device dev{port, ""};
  if (!dev.log_in()) throw std::runtime_error("log-in refused");
  std::atomic<bool> selling{true}, stop{false};
  std::mutex mu;
  std::vector<std::string> acknowledged;
  std::vector<double> latency;
  std::atomic<long> faults{0}, unanswered{0};
  std::atomic<int> running{o.tills};
  std::vector<std::thread> tills;
  for (int k = 0; k < o.tills; ++k)
    tills.emplace_back([&, k] {
      SaleMaker maker(facts.cat, 1000 + static_cast<unsigned>(k));
      std::vector<Json> pending;
      std::vector<std::string> mine;
      std::vector<double> took;
      while (!stop && (selling || !pending.empty())) {
        if (selling) pending.push_back(upload_form(maker.make(now())));
        auto t0 = Steady::now();
        till::Upload u = till::upload_sales(port, pending, dev.token);
        took.push_back(ms_since(t0));
        if (!u.answered) ++unanswered;
        else if (!u.fault.empty()) ++faults;
        mine.insert(mine.end(), u.done.begin(), u.done.end());
        // A till sells about once a second or two.
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + maker.rng()() % 1000));
      }
      --running;
      std::lock_guard g(mu);
      acknowledged.insert(acknowledged.end(), mine.begin(), mine.end());
      latency.insert(latency.end(), took.begin(), took.end());
    });
  std::vector<std::pair<double, Resident>> rss;  // seconds, MB
  auto t0 = Steady::now();
  const double every = std::max(1.0, o.soak_seconds / 30);
  while (ms_since(t0) < o.soak_seconds * 1000) {
    rss.emplace_back(ms_since(t0) / 1000, resident(server.pid()));
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(every, o.soak_seconds - ms_since(t0) / 1000 + 0.01)));
  }
  rss.emplace_back(ms_since(t0) / 1000, resident(server.pid()));
  selling = false;
  // The tills upload what they still hold; a server that never takes it is given 30 s.
  for (auto drain0 = Steady::now(); running > 0 && ms_since(drain0) < 30000;)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  for (auto& t : tills) t.join();
  server.stop();

  SQLite::Database db(copy.db(), SQLite::OPEN_READONLY);
  SQLite::Statement one(db, "SELECT (SELECT COUNT(*) FROM sales WHERE id = ?1), (SELECT COUNT(*) FROM sale_items WHERE sale_id = ?1)");
  std::set<std::string> unique(acknowledged.begin(), acknowledged.end());
  long lost = 0, doubled_lines = 0;
  for (const std::string& id : unique) {
    one.reset();
    one.bind(1, id);
    one.executeStep();
    if (one.getColumn(0).getInt64() != 1) ++lost;
    if (one.getColumn(1).getInt64() != LINES_PER_SALE) ++doubled_lines;
  }
  const long long after = db.execAndGet("SELECT COUNT(*) FROM sales").getInt64();
  const long long lines_after = db.execAndGet("SELECT COUNT(*) FROM sale_items").getInt64();
  const long long extra = after - facts.sales - static_cast<long long>(unique.size());
  const long long extra_lines = lines_after - facts.lines - static_cast<long long>(unique.size()) * LINES_PER_SALE;

  std::printf("soak: %d tills, %.0f s on the shop of %lld sales (%.0f MB), server %s on cores %s\n", o.tills,
              o.soak_seconds, facts.sales, facts.mb, b.name.c_str(), o.server_cores.c_str());
  std::printf("  sales acknowledged %zu (%.1f/s), acknowledged twice %zu; uploads %zu: p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
              unique.size(), static_cast<double>(unique.size()) / o.soak_seconds, acknowledged.size() - unique.size(),
              latency.size(), percentile(latency, 0.5), percentile(latency, 0.99), percentile(latency, 1));
  std::printf("  stored after: sales +%lld, lines +%lld; missing %ld, with other than %d lines %ld, sales beyond those sent %lld, "
              "lines beyond %lld\n",
              after - facts.sales, lines_after - facts.lines, lost, LINES_PER_SALE, doubled_lines, extra, extra_lines);
  std::printf("  faulty replies %ld, unanswered uploads %ld\n", faults.load(), unanswered.load());
  double lo = 1e9, hi = 0;
  std::printf("  server memory (s: own MB / mapped file MB):");
  for (const auto& [s, r] : rss) {
    std::printf(" %.0f:%.1f/%.1f", s, r.own, r.mapped);
    lo = std::min(lo, r.own);
    hi = std::max(hi, r.own);
  }
  std::printf("\n  own memory min %.1f MB, max %.1f MB, first %.1f, last %.1f; mapped file last %.1f MB\n", lo, hi,
              rss.front().second.own, rss.back().second.own, rss.back().second.mapped);
  const bool sound = lost == 0 && doubled_lines == 0 && extra == 0 && extra_lines == 0 && faults == 0;
  std::printf("  %s\n", sound ? "nothing lost or doubled" : "SALES LOST OR DOUBLED");
  return sound ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_years [--serve NAME=PATH]... [--sizes day,year,5y] [--cache DIR] [--server-cores 0,1] "
               "[--client-cores 2,3] [--soak SECONDS] [--tills 20] [--uploads-only] [--uploads 20]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  const char* cache_env = std::getenv("TOVRA_BENCH_CACHE");
  o.cache = cache_env && *cache_env ? cache_env : "/tmp/tovra-years";
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    auto next = [&]() -> std::string { return k + 1 < argc ? argv[++k] : ""; };
    if (a == "--serve") {
      std::string v = next();
      size_t eq = v.find('=');
      if (eq == std::string::npos) return usage();
      o.builds.push_back({v.substr(0, eq), fs::absolute(v.substr(eq + 1)).string()});
    } else if (a == "--sizes") {
      o.sizes = split(next(), ',');
    } else if (a == "--cache") {
      o.cache = next();
    } else if (a == "--server-cores") {
      o.server_cores = next();
    } else if (a == "--client-cores") {
      o.client_cores = next();
    } else if (a == "--soak") {
      o.soak_seconds = std::atof(next().c_str());
    } else if (a == "--tills") {
      o.tills = std::atoi(next().c_str());
    } else if (a == "--uploads-only") {
      o.uploads_only = true;
    } else if (a == "--uploads") {
      o.uploads = std::max(1, std::atoi(next().c_str()));
    } else {
      return usage();
    }
  }
  if (o.builds.empty()) o.builds.push_back({"this", TOVRA_SERVE_BIN});
  for (const std::string& s : o.sizes)
    if (days_of(s) == 0) return usage();
  pin_to_cores(o.client_cores);

  try {
    if (o.soak_seconds > 0) {
      std::string shop = cached_shop(serve_command(o, o.builds.front()), o.cache, days_of("year"));
      return soak(o, o.builds.back(), shop);
    }
    for (const std::string& size : o.sizes) {
      std::string shop = cached_shop(serve_command(o, o.builds.front()), o.cache, days_of(size));
      ShopFacts facts = read_facts(shop, true);
      std::vector<Table> tables = measure(o, shop);
      std::printf("\n%s: %lld sales, %lld lines, %.0f MB; server on cores %s, clients on %s; ms, min / median / max of 3\n",
                  size.c_str(), facts.sales, facts.lines, facts.mb, o.server_cores.c_str(), o.client_cores.c_str());
      std::printf("%-44s", "");
      for (const Build& b : o.builds) std::printf(" | %-26s", b.name.c_str());
      std::printf("\n");
      std::vector<std::string> rows;
      for (const Table& t : tables)
        for (const auto& r : t)
          if (std::find(rows.begin(), rows.end(), r.first) == rows.end()) rows.push_back(r.first);
      for (const std::string& row : rows) {
        std::printf("%-44s", row.c_str());
        for (const Table& t : tables) {
          auto it = std::find_if(t.begin(), t.end(), [&](const auto& r) { return r.first == row; });
          std::printf(" | %-26s", it == t.end() ? "-" : it->second.c_str());
        }
        std::printf("\n");
      }
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_years: %s\n", e.what());
    return 1;
  }
  return 0;
}
