// Throughput of the sales upload through the real server: 8 tills post "sync" batches
// of 50 sales x 5 lines at once for a few seconds.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/till_client.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "store/access.h"
#include "store/meta_keys.h"
#include "store/store.h"

using namespace tovra;

int main(int argc, char** argv) {
  const int tills = 8, batch = 50, lines = 5;
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  auto dir = std::filesystem::temp_directory_path() / ("tovra-load-" + random_hex(6));
  std::string data = (dir / "data").string();
  // Set before the Store below is built: it is given no path, and the data folder comes from this
  // variable.
  setenv("QX_TOVRA_DIR", data.c_str(), 1);
  std::string token;
  {
    // The block ends this Store before the server process opens the same folder; only the token is
    // carried out.
    Store st;
    st.set_meta(meta_key::PHONE, "994501234567");
    // The sales below refer to products 1 to 200, so this count and the % 200 there must change
    // together.
    for (int p = 1; p <= 200; ++p)
      st.q("INSERT INTO products(name, price, cost, stock, updated_at) VALUES (?, 2.5, 1, 1000, ?)",
           {"Mal " + std::to_string(p), now()});
    Json settings = st.settings();
    settings["stock"] = true;
    st.save_settings(settings);
    token = open_session(st, "load", "127.0.0.1");
  }
  till::ServeProcess server(TOVRA_SERVE_BIN, data);
  int port = server.start();

  std::atomic<long> sales_done{0}, requests{0}, failures{0};
  std::mutex mu;
  std::vector<double> latencies;
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int k = 0; k < tills; ++k)
    threads.emplace_back([&, k] {
      int next = 0;
      std::vector<double> mine;
      while (std::chrono::steady_clock::now() < until) {
        Json sales = Json::array();
        for (int s = 0; s < batch; ++s) {
          char id[32];
          // Till digit plus the till's own counter keeps ids distinct across threads: till 3's
          // eighth sale is "l3" and then 00000000000007.
          std::snprintf(id, sizeof id, "l%d%014d", k, next++);
          Json items = Json::array();
          for (int l = 0; l < lines; ++l) items.push_back(Json{{"p", 1 + (s * lines + l) % 200}, {"q", 1}, {"pr", 2.5}});
          sales.push_back(Json{{"id", id}, {"at", now()}, {"items", items}});
        }
        std::string body = Json{{"a", "sync"}, {"sales", sales}}.dump();
        // Started after the batch is built and dumped, so the latency covers the post alone.
        auto t0 = std::chrono::steady_clock::now();
        till::Reply r = till::post_api(port, body, token, 30000);
        mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        ++requests;
        Json reply = Json::parse(r.body, nullptr, false);
        // A body that does not parse is no object and counts as a failure; a partly accepted batch
        // adds only the sales listed in "done".
        if (r.status == 200 && reply.is_object() && reply["done"].is_array()) sales_done += reply["done"].size();
        else ++failures;
      }
      // Each till merges once, at its end, so the lock never delays an upload.
      std::lock_guard g(mu);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  for (auto& t : threads) t.join();
  server.stop();
  std::sort(latencies.begin(), latencies.end());
  double p50 = latencies.empty() ? 0 : latencies[latencies.size() / 2];
  // With 200 samples this is index 198; the index stays below the size for any non-empty list.
  double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
  std::printf("8 tills, batches of %d sales x %d lines, %.1f s: %.0f sales/s, %.1f requests/s, "
              "latency p50 %.1f ms, p99 %.1f ms, %ld failed requests\n",
              batch, lines, seconds, sales_done / seconds, requests / seconds, p50, p99, failures.load());
  std::filesystem::remove_all(dir);
  return failures ? 1 : 0;
}
