// The backup's step size against a till's wait: a shop of N MB (default 200) is backed up
// three times for each step size while a till asks for "boot" every 2 ms; prints the
// backup's time and the till's worst wait, min/median/max of 3.
// Usage: bench_backup_steps [MB] [pages per step ...]. Run under taskset to name the cores.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "common/hashing.h"
#include "store/access.h"
#include "store/store.h"

namespace fs = std::filesystem;
using tovra::Json;
using tovra::bench::Figures;
using tovra::bench::ms_since;
using tovra::bench::Steady;

int main(int argc, char** argv) {
  const long long mb = argc > 1 ? std::atoll(argv[1]) : 200;
  std::vector<int> sizes;
  for (int k = 2; k < argc; ++k) sizes.push_back(std::atoi(argv[k]));
  if (sizes.empty()) sizes = {256, 512, 1024, 2048};

  const fs::path dir = fs::temp_directory_path() / ("tovra-bench-steps-" + tovra::random_hex(6));
  setenv("QX_TOVRA_DIR", dir.c_str(), 1);
  {
    tovra::Store st;
    st.setup_local("Bench Dönər", "Əli", "0501234567", "bench-pass", "1234");
    std::mt19937_64 rng(5);
    while (st.one("PRAGMA page_count").get<long long>() * 4096 < mb * 1024 * 1024) {
      tovra::ImmediateTransaction tx(st);
      for (int k = 0; k < 20000; ++k) {
        char id[32];
        std::snprintf(id, sizeof id, "t%016llx", static_cast<unsigned long long>(rng()));
        st.q("INSERT INTO sales(id, method, subtotal, total, created_at, received_at) "
             "VALUES (?, 'nagd', 7.5, 7.5, '2024-05-05 12:00:00', '2024-05-05 12:00:00')",
             {std::string(id)});
        for (int l = 0; l < 3; ++l)
          st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?, 1, 'Mal', 1, 2.5, 2.5)",
               {std::string(id)});
      }
      tx.commit();
    }
    const tovra::Headers till{{"x-token", tovra::open_session(st, "till", "10.0.0.1")}};
    std::printf("%lld MB shop; backup ms and a till's worst boot ms, min/median/max of 3\n", mb);
    for (int pages : sizes) {
      Figures took, worst;
      for (int run = 0; run < 3; ++run) {
        std::atomic<bool> stop{false};
        double w = 0;
        std::thread t([&] {
          while (!stop) {
            auto t0 = Steady::now();
            st.api(Json{{"a", "boot"}}, till, "10.0.0.1");
            w = std::max(w, ms_since(t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
        });
        tovra::BackupSteps steps;
        steps.pages = pages;
        auto t0 = Steady::now();
        st.backup(14, steps);
        took.add(ms_since(t0));
        stop = true;
        t.join();
        worst.add(w);
      }
      std::printf("  %5d pages: backup %s   till %s\n", pages, took.text("%7.0f %7.0f %7.0f").c_str(),
                  worst.text().c_str());
    }
  }
  fs::remove_all(dir);
  return 0;
}
