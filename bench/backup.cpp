// Measures one backup of a 100 MB shop database and how long API requests wait
// meanwhile. Usage: bench_backup [size in MB, default 100] [request threads, default 4]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "store/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovra::Json;

namespace {

// Fills a fresh store in a temporary directory up to the requested size, times three lone backups,
// then runs two rounds under load. In each round the request threads gather samples of their own
// while the main thread sleeps a second, backs up, sleeps another second and stops them. The
// merged samples are then split by time against the backup's bounds. The exit code is 1 when the
// login fails or a backup had no request overlapping it.
double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// SQLite's page count includes committed pages still in the write-ahead log, so the figure grows
// during the fill without a checkpoint.
std::int64_t db_bytes(tovra::Store& st) {
  return st.one("PRAGMA page_count").get<std::int64_t>() * st.one("PRAGMA page_size").get<std::int64_t>();
}

// Sales with three lines each, as a busy shop would collect them over the years.
void fill(tovra::Store& st, std::int64_t target) {
  std::mt19937 rng(7);
  std::int64_t n = 0;
  // The size is read only between batches, so the result can pass the target by up to one batch of
  // 20,000 sales. n runs on across batches, which keeps ids and sale numbers unique.
  while (db_bytes(st) < target) {
    tovra::ImmediateTransaction tx(st);
    for (int k = 0; k < 20000; ++k, ++n) {
      char id[24];
      std::snprintf(id, sizeof id, "b%015lld", static_cast<long long>(n));
      double total = (rng() % 4000) / 100.0;
      // Spreads sales over days 10 to 19 of October to December: n = 14 gives 2024-12-14.
      std::string at = "2024-" + std::to_string(10 + n % 3) + "-1" + std::to_string(n % 10) + " 12:00:00";
      st.q("INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, total, created_at, received_at) "
           "VALUES (?, ?, 1, 'Kassir Aynur', 'nagd', ?, ?, ?, ?)",
           {std::string(id), n, total, total, at, at});
      for (int line = 0; line < 3; ++line)
        st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?, ?, ?, 1, ?, ?)",
             {std::string(id), line + 1, "Dönər toyuq əti lavaşda " + std::to_string(line), total / 3, total / 3});
    }
    tx.commit();
  }
}

struct Sample {
  double start_ms;  // since the run began
  double wait_ms;
};

// Takes the vector by value, so sorting leaves the caller's order alone. The rank is rounded to
// the nearest index: five values at p 0.5 give 2.5, cut to index 2, and p 1.0 gives the maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t mb = argc > 1 ? std::atoll(argv[1]) : 100;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 4;
  fs::path dir = fs::temp_directory_path() / ("tovra-bench-backup-" + std::to_string(::getpid()));
  setenv("QX_TOVRA_DIR", dir.c_str(), 1);
  int rc = 0;
  {
    tovra::Store st;
    st.setup_local("Bench Dönər", "Əli", "0501234567", "bench-pass", "1234");
    auto t_fill = Clock::now();
    fill(st, mb * 1024 * 1024);
    // Moves the log's pages into the database file and empties the log, so the timed backups do
    // not start with the fill's log pending.
    st.q("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("database: %.1f MB, %lld sales (filled in %.1f s)\n", db_bytes(st) / 1048576.0,
                static_cast<long long>(st.one("SELECT COUNT(*) FROM sales").get<std::int64_t>()),
                ms_since(t_fill) / 1000);

    // One backup on its own, three times (the first creates the file, the others overwrite).
    for (int k = 0; k < 3; ++k) {
      auto t0 = Clock::now();
      std::string path = st.backup();
      std::printf("backup %d: %.0f ms -> %s (%.1f MB)\n", k + 1, ms_since(t0), path.c_str(),
                  fs::file_size(path) / 1048576.0);
    }

    // Request threads keep calling "boot" (session and account read) while a backup runs:
    // once as the day's first copy (a new file), once overwriting that copy.
    auto [code, login] = st.api(Json{{"a", "login"}, {"phone", "0501234567"}, {"pass", "bench-pass"}}, {}, "10.0.0.1");
    if (code != 200) {
      std::printf("login failed\n");
      return 1;
    }
    const tovra::Headers h{{"x-token", login["token"].get<std::string>()}};
    for (const char* kind : {"new file", "overwrite"}) {
      // Makes the copy and deletes it, so the timed backup has to create the file; the second
      // round finds that file in place.
      if (std::string(kind) == "new file") fs::remove(st.backup());
      std::atomic<bool> stop{false};
      std::mutex m;
      std::vector<Sample> samples;
      const auto run0 = Clock::now();
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
          // Samples stay local until the thread ends, so waiting for the mutex never enters a
          // measured time.
          std::vector<Sample> mine;
          const std::string ip = "10.0.1." + std::to_string(t + 1);
          const Json req{{"a", "boot"}};
          while (!stop) {
            double start = ms_since(run0);
            auto t0 = Clock::now();
            st.api(req, h, ip);
            mine.push_back({start, ms_since(t0)});
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a till is no tight loop
          }
          std::lock_guard g(m);
          samples.insert(samples.end(), mine.begin(), mine.end());
        });
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      double b_start = ms_since(run0);
      st.backup();
      double b_end = ms_since(run0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      stop = true;
      // After the joins nobody else touches samples, so it is read below without the lock.
      for (auto& th : pool) th.join();

      std::vector<double> before, during;
      for (const Sample& s : samples) {
        // With a backup from 1000 to 1400 ms, a request from 990 to 995 counts as before, one from
        // 990 to 1290 as overlapping, and one starting at 1410 is left out.
        if (s.start_ms + s.wait_ms < b_start) before.push_back(s.wait_ms);
        else if (s.start_ms <= b_end) during.push_back(s.wait_ms);
      }
      std::printf("backup (%s) under load of %d request threads: %.0f ms\n", kind, threads, b_end - b_start);
      std::printf("  requests before it: %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", before.size(),
                  percentile(before, 0.5), percentile(before, 0.99), percentile(before, 1.0));
      std::printf("  requests overlapping it: %zu, p50 %.1f ms, max %.1f ms\n", during.size(),
                  percentile(during, 0.5), percentile(during, 1.0));
      if (during.empty()) rc = 1;
    }
  }
  fs::remove_all(dir);
  return rc;
}
