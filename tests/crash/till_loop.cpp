/*
 * Keeps tills selling to a server that is killed and started again. Each till thread loops in
 * run_till with its own list of unacknowledged sales, while the test thread calls kill_rounds and
 * then last_run. They meet in TillRun: a nonzero port lets uploads go out, and draining stops new
 * sales.
 */
#include "tests/crash/till_loop.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace tovra::testing {

int crash_rounds() {
  const char* env = std::getenv("TOVRA_CRASH_ROUNDS");
  int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 4;
}

void run_till(int k, TillRun& run, const std::string& token, const TillPlan& plan) {
  std::mt19937 rng(plan.seed);
  std::vector<Json> pending;
  int next = 0;
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
  while (!run.stop) {
    // Checked before a batch is made, so with hold 30 and most_new 10 a till holding 29 may reach
    // 39.
    if (!run.draining && pending.size() < plan.hold) {
      int n = 1 + static_cast<int>(rng() % static_cast<unsigned>(plan.most_new));
      for (int s = 0; s < n; ++s) {
        char id[32];
        std::snprintf(id, sizeof id, "%c%d%014d", plan.id_prefix, k, next++);
        pending.push_back(plan.make_sale(rng, id));
        ++run.pending;
      }
    }
    int port = run.port;
    if (pending.empty() || port == 0) {
      pause();
      continue;
    }
    size_t before = pending.size();
    till::Upload u = till::upload_sales(port, pending, token);
    if (!u.answered) {  // the server died under the request, or is not up yet
      ++run.cut_off;
      pause();
      continue;
    }
    std::lock_guard g(run.mu);
    // Runs before the count drops, so once last_run sees zero, every answer has been handed over.
    plan.answered(u);
    run.pending -= static_cast<int>(before - pending.size());
  }
}

void kill_rounds(TillRun& run, till::ServeProcess& server, std::mt19937& rng, int rounds, int shortest_ms,
                 int spread_ms, const std::function<void()>& before_start) {
  for (int round = 0; round < rounds; ++round) {
    if (before_start) before_start();
    run.port = server.start();
    std::this_thread::sleep_for(
        std::chrono::milliseconds(shortest_ms + static_cast<int>(rng() % static_cast<unsigned>(spread_ms))));
    server.kill_hard();
    run.port = 0;
  }
}

void last_run(TillRun& run, till::ServeProcess& server) {
  run.draining = true;
  run.port = server.start();
  // Running out of time is not reported; the caller has to check pending itself.
  for (int wait = 0; wait < 3000 && run.pending > 0; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace tovra::testing
