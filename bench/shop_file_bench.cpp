// A shop file of any size, as a till finds it: backups while a till sells one sale every
// 20 ms (the backup's time and the till's worst wait in each), then uploads of 300 sales
// back to back, as a till that was offline sends them. Works on a copy of the file.
// Usage: bench_shop_file SHOP.db [backups N] [uploads N]   (defaults: 10 backups, 60
// uploads). The shops of the years bench are in its cache (/tmp/tovra-years). Run under
// taskset to name the cores.
#include <SQLiteCpp/Database.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "bench/years_shop.h"
#include "common/clock.h"
#include "platform/file_flush.h"
#include "common/hashing.h"
#include "store/access.h"
#include "store/store.h"

namespace fs = std::filesystem;
using namespace tovra;
using tovra::bench::Figures;
using tovra::bench::ms_since;
using tovra::bench::Steady;

namespace {

constexpr const char* IP = "10.0.0.1";

// A till selling one sale every 20 ms; each call's start and length kept.
class SellingTill {
 public:
  SellingTill(Store& st, const Headers& till, const years::Catalogue& cat)
      : st_(st), till_(till), maker_(cat, 99), t0_(Steady::now()), thread_([this] { run(); }) {}
  ~SellingTill() {
    stop_ = true;
    thread_.join();
  }
  double clock_ms() const { return ms_since(t0_); }
  // The longest call under way at any moment of [from, to].
  double worst_during(double from, double to) {
    std::lock_guard g(mu_);
    double worst = 0;
    for (const auto& [start, took] : calls_)
      if (start <= to && start + took >= from) worst = std::max(worst, took);
    return worst;
  }
  long failures() const { return failures_; }

 private:
  void run() {
    while (!stop_) {
      const Json sale = years::upload_form(maker_.make(now()));
      const double start = clock_ms();
      const auto [status, reply] = st_.api(Json{{"a", "sync"}, {"sales", Json::array({sale})}}, till_, IP);
      const double took = clock_ms() - start;
      if (status != 200 || !reply.is_object() || reply.value("done", Json::array()) != Json::array({sale["id"]}))
        ++failures_;
      {
        std::lock_guard g(mu_);
        calls_.emplace_back(start, took);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  Store& st_;
  const Headers& till_;
  years::SaleMaker maker_;
  const Steady::time_point t0_;
  std::atomic<bool> stop_{false};
  std::atomic<long> failures_{0};
  std::mutex mu_;
  std::vector<std::pair<double, double>> calls_;
  std::thread thread_;  // last: started once the fields above are set
};

void backups(Store& st, const Headers& till, const years::Catalogue& cat, int runs) {
  Figures took, worst;
  int over_100 = 0;
  SellingTill selling(st, till, cat);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  for (int r = 0; r < runs; ++r) {
    const double from = selling.clock_ms();
    st.backup(14);
    const double to = selling.clock_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the call under way comes back
    const double w = selling.worst_during(from, to);
    took.add(to - from);
    worst.add(w);
    if (w > 100) ++over_100;
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  std::printf("%d backups: backup ms %s, till's worst wait ms %s, over 100 ms in %d, sales not done %ld\n", runs,
              took.text("%.0f / %.0f / %.0f").c_str(), worst.text("%.1f / %.1f / %.1f").c_str(), over_100,
              selling.failures());
}

void uploads(Store& st, const Headers& till, const years::Catalogue& cat, int runs) {
  years::SaleMaker maker(cat, 7);
  std::vector<double> took;
  for (int k = 0; k < runs; ++k) {
    Json sales = Json::array();
    for (int i = 0; i < 300; ++i) sales.push_back(years::upload_form(maker.make(now())));
    const Json req{{"a", "sync"}, {"sales", sales}};
    const auto t0 = Steady::now();
    const int status = st.api(req, till, IP).first;
    took.push_back(ms_since(t0));
    if (status != 200) std::printf("upload %d answered %d\n", k, status);
  }
  std::sort(took.begin(), took.end());
  auto at = [&](double q) { return took[std::min(took.size() - 1, static_cast<size_t>(q * took.size()))]; };
  std::printf("%d uploads of 300 back to back: median %.1f ms, p99 %.1f ms, longest %.1f ms, over 100 ms: %ld\n", runs,
              at(0.5), at(0.99), took.back(),
              static_cast<long>(std::count_if(took.begin(), took.end(), [](double t) { return t > 100; })));
}

std::string cores() {
  cpu_set_t set;
  std::string out;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out += (out.empty() ? "" : ",") + std::to_string(c);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_shop_file SHOP.db [backups N] [uploads N]\n");
    return 2;
  }
  int backup_runs = 10, upload_runs = 60;
  for (int k = 2; k + 1 < argc; k += 2) {
    const std::string what = argv[k];
    if (what == "backups") backup_runs = std::atoi(argv[k + 1]);
    else if (what == "uploads") upload_runs = std::atoi(argv[k + 1]);
  }
  const fs::path dir = fs::temp_directory_path() / ("tovra-bench-shop-" + random_hex(6));
  fs::create_directories(dir);
  fs::copy_file(argv[1], dir / "tovra.db");
  // On the disk before the Store opens it, as a shop's own file is: else the first flush
  // of the database writes out the whole copy.
  platform::flush_file(dir / "tovra.db");
  setenv("QX_TOVRA_DIR", dir.c_str(), 1);
  {
    years::Catalogue cat;
    {
      SQLite::Database db((dir / "tovra.db").string());
      cat = years::Catalogue::read(db);
    }
    Store st((dir / "tovra.db").string());
    const Headers till{{"x-token", open_session(st, "till", IP)}};
    std::printf("%s, %.0f MB, cores %s\n", argv[1], fs::file_size(argv[1]) / 1048576.0, cores().c_str());
    if (backup_runs > 0) backups(st, till, cat, backup_runs);
    if (upload_runs > 0) uploads(st, till, cat, upload_runs);
  }
  fs::remove_all(dir);
  return 0;
}
