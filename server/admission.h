#pragma once
// What the local web server lets clients take at once, and what it keeps for a till:
// connection slots per address, the memory of request bodies, the API threads. A device
// on the shop's network may flood each from many addresses; a till's small request, and
// its connection, find room all the same.
#include <array>
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

namespace tovra {

// Memory a body of n bytes takes while it is read and parsed: the text itself, and the
// parsed values, which take up to about 40 times their text (in "[{},{},…]" three bytes
// become a 16-byte value in the array, with its spare room, and an empty object).
inline size_t body_weight(size_t n) { return n * 41; }

// A body of at most this many bytes is small: a till's log-in, boot or sync of a normal
// day's sales. Small bodies have memory and an API thread kept for them.
constexpr size_t SMALL_BODY = 32 * 1024;
inline bool small_body(size_t len) { return len <= SMALL_BODY; }

// The last sixteenth of the connection slots is kept for addresses that hold at most
// this many: a device that floods the slots from many addresses holds far more than
// that on each, while a till or a phone holds a few.
constexpr int FEW_CONNECTIONS = 16;
inline int connection_reserve(int cap) { return cap / 16; }

// Descriptors the connections may take: the process's limit, less a margin for the
// database, files being read and the listening sockets (`kept_files` of them are kept
// open for replies). Unbounded where sockets are not counted against such a limit.
int descriptor_room(int kept_files);

// Open connections per client address, counted in 65,536 slots by the address's low
// 16 bits: addresses of one network up to a /16 never share a count, and no lock is
// taken per connection.
class AddressShare {
 public:
  // Counts a connection of `addr` in when its address holds fewer than `most`.
  bool take(uint32_t addr, int most) {
    auto& c = counts_[addr & 0xffff];
    if (c.fetch_add(1) >= most) {
      c.fetch_sub(1);
      return false;
    }
    return true;
  }
  void give(uint32_t addr) { counts_[addr & 0xffff].fetch_sub(1); }

 private:
  std::array<std::atomic<int>, 65536> counts_{};
};

// The memory that request bodies may take at once. Three quarters of it is open to every
// body: one that does not fit waits, and waiting ones are let in lightest first; a body
// heavier than the whole of that part is let in alone. The last quarter is kept for
// small bodies, and one client address holds at most one small body's weight of it, so
// that bodies holding the rest (announced, then sent slowly) never keep a till's small
// request waiting: sixteen addresses hold at most a third of the reserve.
class BodyBudget {
 public:
  // What one body holds, given back once it is parsed or its connection ends.
  struct Held {
    size_t weight = 0;
    bool reserved = false;  // from the part kept for small bodies
    uint32_t addr = 0;
  };

  explicit BodyBudget(size_t cap);

  // True when `weight` is taken at once (into `held`); otherwise `wake` is called with
  // what was taken for `who` once there is room, from the thread that made it.
  bool take(const void* who, uint32_t addr, size_t weight, std::function<void(Held)> wake, Held& held);
  // True when `weight` is taken at once; otherwise nothing is queued.
  bool try_take(uint32_t addr, size_t weight, Held& held);
  void give(const Held& held);
  // Takes `who` out of the queue; false when its weight was taken for it meanwhile
  // (its wake then comes, and it gives the weight back).
  bool cancel(const void* who);
  // At shutdown: the waiting connections are let go unserved.
  void drop_waiting();

 private:
  struct Waiter {
    const void* who;
    uint32_t addr;
    std::function<void(Held)> wake;
  };
  bool fits_open(size_t weight) const { return open_used_ == 0 || open_used_ + weight <= open_cap_; }
  Held take_open(uint32_t addr, size_t weight);
  bool take_reserved(uint32_t addr, size_t weight, Held& held);
  bool take_now(uint32_t addr, size_t weight, Held& held);

  std::mutex m_;
  const size_t reserve_cap_;
  const size_t open_cap_;
  const size_t share_;  // of the reserve, per address
  size_t open_used_ = 0;
  size_t reserve_used_ = 0;
  std::unordered_map<uint32_t, size_t> reserve_by_addr_;
  std::multimap<size_t, Waiter> waiting_;  // lightest first, in order of arrival
};

// The API threads: requests with large bodies run on all of them but one at most, so
// that a till's small request finds a thread however long large ones take to parse.
// Large ones beyond that wait here in order of arrival.
class ApiThreads {
 public:
  explicit ApiThreads(int threads);

  void run(bool large, std::function<void()> job);
  // Waits until every request in hand has run.
  void join() { pool_.join(); }

 private:
  void run_large(std::function<void()> job);

  boost::asio::thread_pool pool_;
  const int large_cap_;
  std::mutex m_;
  int large_running_ = 0;
  std::deque<std::function<void()>> large_waiting_;
};

}  // namespace tovra
