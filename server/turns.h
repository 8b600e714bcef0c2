#pragma once
// Turns on the API threads, per device. A device is a live session (its token) when the
// request carries one, else the client address (an IPv6 one by its /64). Each device
// holds a few places at once (requests whose bodies are read, queued or running); a
// request beyond them waits unread until one of its device's own is done. Whole requests
// are served by rank, then in turns round the devices of that rank, one request each:
//  - a live session first: the tills, and the owner's phone;
//  - then requests from an address that carried a live session before (a till logging in
//    again), on all threads but one, so that a session always finds a thread;
//  - then unknown addresses, on at most a quarter of the threads: a log-in costs a
//    password hash, and a flood from any number of addresses shares that part.
// A device runs on all threads but one at most, so no one device, however many of its
// requests wait, keeps another's off every thread.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tovra {

// The rank of a request's device; lower is served first.
enum class Standing { session = 0, known_address = 1, unknown_address = 2 };
constexpr int STANDINGS = 3;

// Requests of one device that hold a place at once.
constexpr int PLACES_PER_DEVICE = 4;

struct TurnLimits {
  int threads = 4;
  int places_per_device = PLACES_PER_DEVICE;
  int running_per_device = 3;   // all threads but one
  int large_threads = 3;        // large bodies leave one thread for small ones
  int known_threads = 3;        // known addresses leave one thread for sessions
  int unknown_threads = 1;      // a quarter of the threads

  static TurnLimits for_threads(int threads);
};

// One request as the turns see it.
struct Work {
  std::string device;  // empty: of no device, counted against none
  Standing standing = Standing::unknown_address;
  bool large = false;  // a body larger than a small one (see ApiThreads)
};

// The order of turns, without threads or locks: what runs next, given what waits and
// what runs. Requests are named by ids the caller chooses, unique while they are in.
class TurnQueue {
 public:
  using Id = uint64_t;

  explicit TurnQueue(TurnLimits limits);

  // A request of `device` asks for a place before its body is read: true when it has
  // one, false when it is held until leave() of one of its device's hands it one.
  bool arrive(Id id, const std::string& device);
  // A request holding a place (or one of no device) is whole: it waits for a thread.
  void queue(Id id, const Work& w);
  // The next request to run, now counted as running; none when nothing waiting may run.
  std::optional<Id> next();
  // The request is done (it ran, or it ended before running, wherever it was): its place
  // and its thread are given back. Returns the held request of its device that now has
  // a place, if any.
  std::optional<Id> leave(Id id);
  // Whether it is in at all; queued and not running yet; running.
  bool holds(Id id) const;
  bool queued(Id id) const;
  bool running(Id id) const;

  // For tests and figures: requests holding a place, and held ones.
  size_t places_in_use() const;
  size_t held() const;

 private:
  enum class State { placed, held, queued, running };
  struct Entry {
    std::string device;
    State state = State::placed;
    Standing standing = Standing::unknown_address;
    bool large = false;
  };
  struct Device {
    int places = 0;
    int running = 0;
    std::deque<Id> held;  // oldest first
  };
  // The queued requests of one device at one rank, oldest first.
  struct Lane {
    std::deque<Id> queued;
  };

  bool may_run(const Entry& e, const Device& d) const;
  void forget_if_idle(const std::string& device);

  const TurnLimits limits_;
  std::unordered_map<Id, Entry> entries_;
  std::unordered_map<std::string, Device> devices_;
  std::unordered_map<std::string, Lane> lanes_[STANDINGS];
  // Devices with queued requests at each rank, in the order of their next turn.
  std::deque<std::string> ring_[STANDINGS];
  int running_[STANDINGS] = {0, 0, 0};
  int large_running_ = 0;
};

// The API threads, taking requests in the order of a TurnQueue.
class ApiThreads {
 public:
  using Id = TurnQueue::Id;

  explicit ApiThreads(int threads);
  ~ApiThreads();
  ApiThreads(const ApiThreads&) = delete;
  ApiThreads& operator=(const ApiThreads&) = delete;

  // A fresh id for a request.
  Id new_id();
  // Asks for a place (see TurnQueue::arrive); when it is held, `wake` is called once it
  // has one, on the thread that gave one back.
  bool arrive(Id id, const std::string& device, std::function<void()> wake);
  // Runs `job` on an API thread in its turn.
  void run(Id id, const Work& w, std::function<void()> job);
  // A request of no device (one without a place): only the rank and large-body rules.
  void run(bool large, std::function<void()> job);
  // The request ends without running (its client left, or it never came whole): true
  // when it was in and had not started; its job is dropped here, outside the lock.
  bool cancel(Id id);
  // Waits until every request handed over has run, then ends the threads.
  void join();

  size_t places_in_use() const;

 private:
  void work();
  void done(Id id);
  // Takes `id` out of the queue, m_ held: the wake of the request given its place, to be
  // called once m_ is let go (empty when none was).
  std::function<void()> leave_locked(Id id);

  mutable std::mutex m_;
  std::condition_variable cv_;
  TurnQueue queue_;
  std::unordered_map<Id, std::function<void()>> jobs_;
  std::unordered_map<Id, std::function<void()>> wakes_;
  Id next_id_ = 1;
  int in_hand_ = 0;  // run() but not done
  bool ending_ = false;
  bool torn_down_ = false;  // the destructor has taken the jobs and wakes
  std::vector<std::thread> threads_;
};

}  // namespace tovra
