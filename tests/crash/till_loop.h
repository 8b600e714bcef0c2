#pragma once
// A till of the crash tests: it makes sales, uploads every one the server has not
// acknowledged yet, and keeps them through every kill of the server until it answers.
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <random>
#include <string>

#include "bench/till_client.h"
#include "common/json.h"

namespace tovra::testing {

// How many times a crash test kills the server: a few in the suite, the full 20 from
// bench/run-crash-test (TOVRA_CRASH_ROUNDS).
int crash_rounds();

// What the tills share with the test that drives the server.
struct TillRun {
  std::mutex mu;                 // held while a till hands over an answered upload
  std::atomic<int> port{0};      // 0 while the server is down
  std::atomic<bool> draining{false}, stop{false};  // draining: no new sales, only uploads
  std::atomic<int> pending{0};   // sales made and not acknowledged yet, over all tills
  std::atomic<int> cut_off{0};   // uploads that got no reply from a running server
};

// How one till sells.
struct TillPlan {
  char id_prefix;         // its sale ids are the prefix, the till's number and a counter
  unsigned seed;          // of its random numbers
  std::size_t hold;       // it makes no new sales while it holds this many
  int most_new;           // it makes from 1 to this many sales at a time
  // The sale of `id`, from the till's random numbers.
  std::function<Json(std::mt19937& rng, const std::string& id)> make_sale;
  // An upload the server answered, handed over under `TillRun::mu`.
  std::function<void(const till::Upload& u)> answered;
};

// Runs till number `k` until `run.stop`.
void run_till(int k, TillRun& run, const std::string& token, const TillPlan& plan);

// Starts the server and kills it with SIGKILL `rounds` times, each after a random while
// of `shortest_ms` up to `shortest_ms + spread_ms`; `before_start` runs before each start.
void kill_rounds(TillRun& run, till::ServeProcess& server, std::mt19937& rng, int rounds, int shortest_ms,
                 int spread_ms, const std::function<void()>& before_start = {});

// The last run: no new sales, the server started once more and left up until the tills
// hold nothing (30 s at the most).
void last_run(TillRun& run, till::ServeProcess& server);

}  // namespace tovra::testing
