// Turns on the API threads driven without sockets: what arrives, in what order it is
// served, how many run at once, and the places each device holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "server/turns.h"

namespace tovra {
namespace {

using namespace std::chrono_literals;

// One request of an arrival pattern: "S:till" (a live session of device "till"),
// "K:ip" (an address that held a session), "U:ip" (an unknown address), with a trailing
// "+" for a large body.
Work work_of(const std::string& text) {
  Work w;
  w.standing = text[0] == 'S' ? Standing::session : text[0] == 'K' ? Standing::known_address
                                                                      : Standing::unknown_address;
  w.large = text.back() == '+';
  w.device = text.substr(2, text.size() - 2 - (w.large ? 1 : 0));
  return w;
}

struct Served {
  std::string order;              // the requests as they started, by their index in the pattern
  std::map<std::string, int> most;  // the most running at once: per device, "large", "K" and "U"
};

// Queues the whole pattern at once, then runs it on `threads` threads, each request
// finishing in the order it started.
Served serve_all(const std::vector<std::string>& pattern, int threads) {
  TurnQueue q(TurnLimits::for_threads(threads));
  std::vector<Work> works;
  for (size_t k = 0; k < pattern.size(); ++k) {
    works.push_back(work_of(pattern[k]));
    EXPECT_TRUE(q.arrive(k, works.back().device));
    q.queue(k, works.back());
  }
  Served out;
  std::vector<TurnQueue::Id> running;
  std::map<std::string, int> now;
  auto count = [&](const Work& w, int d) {
    std::vector<std::string> keys{w.device};
    if (w.large) keys.push_back("large");
    if (w.standing != Standing::session) keys.push_back(w.standing == Standing::known_address ? "K" : "U");
    for (const auto& key : keys) {
      now[key] += d;
      out.most[key] = std::max(out.most[key], now[key]);
    }
  };
  size_t done = 0;
  while (done < pattern.size()) {
    while (static_cast<int>(running.size()) < threads) {
      std::optional<TurnQueue::Id> next = q.next();
      if (!next) break;
      out.order += (out.order.empty() ? "" : " ") + std::to_string(*next);
      count(works[*next], 1);
      running.push_back(*next);
    }
    if (running.empty()) {
      ADD_FAILURE() << "requests wait while no thread runs";
      break;
    }
    count(works[running.front()], -1);
    EXPECT_FALSE(q.leave(running.front()));
    running.erase(running.begin());
    ++done;
  }
  EXPECT_EQ(q.places_in_use(), 0u);
  return out;
}

TEST(TurnQueueTest, ServesByRankThenInTurnsRoundTheDevices) {
  struct Case {
    const char* what;
    std::vector<std::string> pattern;
    int threads;
    std::string order;
  };
  const std::vector<Case> cases = {
      {"one request of each device in turn", {"S:a", "S:a", "S:a", "S:b", "S:c", "S:c"}, 1, "0 3 4 1 5 2"},
      {"a session before a known address before an unknown one", {"U:x", "K:y", "S:t"}, 1, "2 1 0"},
      {"the till's sale ahead of a log-in flood from many addresses",
       {"U:1", "U:2", "U:3", "U:4", "U:5", "S:till"}, 1, "5 0 1 2 3 4"},
      {"the till's log-in ahead of unknown addresses", {"U:1", "U:2", "U:3", "K:till"}, 1, "3 0 1 2"},
      {"a device sending many takes one turn a round", {"S:x", "S:x", "S:x", "S:x", "S:t", "S:t"}, 1,
       "0 4 1 5 2 3"},
      {"first come first served within a device", {"K:x", "K:x", "K:x"}, 2, "0 1 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serve_all(c.pattern, c.threads).order, c.order);
  }
}

TEST(TurnQueueTest, BoundsWhatRunsAtOnce) {
  struct Case {
    const char* what;
    std::vector<std::string> pattern;
    std::string key;
    int most;
  };
  const std::vector<Case> cases = {
      {"a device leaves a thread for others", {"S:a", "S:a", "S:a", "S:a"}, "a", 3},
      {"unknown addresses share one thread of four", {"U:1", "U:2", "U:3", "U:4", "U:5"}, "U", 1},
      {"known addresses leave a thread for sessions", {"K:1", "K:2", "K:3", "K:4"}, "K", 3},
      {"large bodies leave a thread for small ones", {"S:1+", "S:2+", "S:3+", "S:4+", "S:5+"}, "large", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(serve_all(c.pattern, 4).most[c.key], c.most);
  }
}

TEST(TurnQueueTest, ASessionFindsAThreadWhileAFloodRunsOnTheRest) {
  TurnQueue q(TurnLimits::for_threads(4));
  // A device with a session of its own sends many; known and unknown addresses too.
  TurnQueue::Id id = 0;
  for (const char* w : {"S:x", "S:x", "S:x", "S:x", "K:k1", "K:k2", "K:k3", "U:u1", "U:u2"}) {
    Work work = work_of(w);
    q.arrive(id, work.device);
    q.queue(id++, work);
  }
  std::vector<TurnQueue::Id> started;
  while (auto n = q.next()) started.push_back(*n);
  // x takes three threads, a known address the last: no unknown one runs.
  EXPECT_EQ(started, (std::vector<TurnQueue::Id>{0, 1, 2, 4}));
  // The till's sale comes: it is next once any thread is free, ahead of everything else.
  Work till = work_of("S:till");
  q.arrive(id, till.device);
  q.queue(id, till);
  EXPECT_FALSE(q.next()) << "all four threads are taken";
  q.leave(4);
  EXPECT_EQ(q.next(), id);
}

TEST(TurnQueueTest, ADeviceHoldsAFewPlacesAndTheRestWaitInOrder) {
  TurnQueue q(TurnLimits::for_threads(4));
  for (TurnQueue::Id k = 0; k < PLACES_PER_DEVICE; ++k) EXPECT_TRUE(q.arrive(k, "x"));
  EXPECT_FALSE(q.arrive(10, "x"));
  EXPECT_FALSE(q.arrive(11, "x"));
  EXPECT_TRUE(q.arrive(20, "till")) << "another device is not held by it";
  EXPECT_EQ(q.held(), 2u);
  // A held request whose client left gives up its wait; a place given back goes to the
  // oldest still held.
  EXPECT_FALSE(q.leave(10));
  Work w = work_of("S:x");
  q.queue(0, w);
  EXPECT_EQ(q.leave(0), 11u);
  EXPECT_EQ(q.held(), 0u);
  EXPECT_EQ(q.places_in_use(), static_cast<size_t>(PLACES_PER_DEVICE) + 1);
}

TEST(TurnQueueTest, ARequestThatLeavesWhileQueuedIsNeverServed) {
  TurnQueue q(TurnLimits::for_threads(1));
  for (TurnQueue::Id k = 0; k < 3; ++k) {
    q.arrive(k, "x");
    q.queue(k, work_of("U:x"));
  }
  EXPECT_TRUE(q.queued(1));
  q.leave(1);
  EXPECT_FALSE(q.queued(1));
  EXPECT_EQ(q.next(), 0u);
  q.leave(0);
  EXPECT_EQ(q.next(), 2u);
  q.leave(2);
  EXPECT_FALSE(q.next());
  EXPECT_EQ(q.places_in_use(), 0u);
  EXPECT_FALSE(q.leave(7)) << "an id never seen";
}

// The threads take requests in their turn, and a request cancelled before its turn is
// dropped with what it holds.
TEST(ApiThreadsTest, ACancelledRequestNeverRunsAndItsJobIsLetGo) {
  ApiThreads api(1);
  std::promise<void> blocker_started;
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  api.run(false, [&] {
    blocker_started.set_value();
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return release; });
  });
  blocker_started.get_future().wait();
  auto held = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  ApiThreads::Id id = api.new_id();
  ASSERT_TRUE(api.arrive(id, "gone", {}));
  api.run(id, Work{"gone", Standing::session, false}, [&ran, held] { ran = true; });
  EXPECT_EQ(held.use_count(), 2);
  EXPECT_TRUE(api.cancel(id));
  EXPECT_EQ(held.use_count(), 1) << "the job, and what it holds, went at once";
  EXPECT_EQ(api.places_in_use(), 0u);
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  api.join();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(api.cancel(id));
}

TEST(ApiThreadsTest, AHeldRequestIsWokenWhenItsDeviceGivesAPlaceBack) {
  ApiThreads api(4);
  std::vector<ApiThreads::Id> ids;
  for (int k = 0; k < PLACES_PER_DEVICE; ++k) {
    ids.push_back(api.new_id());
    ASSERT_TRUE(api.arrive(ids.back(), "x", {}));
  }
  std::promise<void> woken;
  ApiThreads::Id late = api.new_id();
  EXPECT_FALSE(api.arrive(late, "x", [&] { woken.set_value(); }));
  std::promise<void> ran;
  api.run(ids[0], Work{"x", Standing::session, false}, [&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ(woken.get_future().wait_for(60s), std::future_status::ready);
  for (size_t k = 1; k < ids.size(); ++k) EXPECT_TRUE(api.cancel(ids[k]));
  EXPECT_TRUE(api.cancel(late));
  api.join();
  EXPECT_EQ(api.places_in_use(), 0u);
}

// A connection closing cancels its request. Requests handed over after the threads were
// joined are dropped with the threads; a placed one's connection then cancels from inside
// that clean-up, and the place it gives back goes to a waiting request (its connection
// held elsewhere, by its socket's read) whose wake is being dropped too.
TEST(ApiThreadsTest, RequestsLeftAtTheEndCloseTheirConnectionsWhileOthersStillWait) {
  auto api = std::make_unique<ApiThreads>(1);
  struct ClosingConnection {
    ClosingConnection(ApiThreads* a, ApiThreads::Id i) : api(a), id(i) {}
    ~ClosingConnection() {
      if (api) api->cancel(id);
    }
    ApiThreads* api;
    ApiThreads::Id id;
  };
  std::vector<ApiThreads::Id> placed;
  for (int k = 0; k < PLACES_PER_DEVICE; ++k) {
    placed.push_back(api->new_id());
    ASSERT_TRUE(api->arrive(placed.back(), "x", {}));
  }
  bool woken = false;
  std::vector<std::shared_ptr<ClosingConnection>> waiting;
  for (int k = 0; k < 3; ++k) {
    waiting.push_back(std::make_shared<ClosingConnection>(api.get(), api->new_id()));
    std::weak_ptr<ClosingConnection> conn = waiting.back();
    EXPECT_FALSE(api->arrive(waiting.back()->id, "x", [conn, &woken] { woken = true; }));
  }
  api->join();
  bool ran = false;
  for (ApiThreads::Id id : placed) {
    auto conn = std::make_shared<ClosingConnection>(api.get(), id);
    api->run(id, Work{"x", Standing::session, false}, [conn, &ran] { ran = true; });
  }
  // The waiting connections close after the threads are gone: their cancel finds nothing.
  for (auto& conn : waiting) conn->api = nullptr;
  api.reset();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(woken) << "nothing is woken on the way out";
}

}  // namespace
}  // namespace tovra
