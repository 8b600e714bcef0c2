#pragma once
// What the local web server lets clients take at once, and what it keeps for a till:
// connection slots per address, the memory of request bodies, the API threads. A device
// on the shop's network may flood each from any number of addresses. When slots or the
// memory kept for small bodies run out, a request that has waited long for its own bytes
// gives way to the newcomer: a flood crowds only itself, while a till's request, which
// comes whole at once, finds room.
#include <atomic>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "server/turns.h"

namespace tovra {

// A client as admission counts it: an IPv4 address whole; an IPv6 address by its first
// 64 bits, since one device may take any address of its /64.
struct PeerKey {
  uint64_t high = 0;
  uint64_t low = 0;

  static PeerKey of(const boost::asio::ip::address& a);
  static PeerKey v4(uint32_t a) { return {0, 0xffff00000000ull | a}; }
  bool operator==(const PeerKey&) const = default;
};

// Clients choose their addresses: keys are hashed with a seed drawn at start, so that
// no choice of addresses falls into one bucket.
struct PeerKeyHash {
  size_t operator()(const PeerKey& k) const;
};

// A connection that may be told to give way to a newcomer while it still waits for its
// request. Told from any thread; it closes on its own.
class GivesWay {
 public:
  virtual void give_way() = 0;

 protected:
  ~GivesWay() = default;
};

// Memory a body of n bytes takes while it is read and parsed: the text itself, and the
// parsed values, which take up to about 40 times their text (in "[{},{},…]" three bytes
// become a 16-byte value in the array, with its spare room, and an empty object).
inline size_t body_weight(size_t n) { return n * 41; }

// A body of at most this many bytes is small: a till's log-in, boot or sync of a normal
// day's sales. Small bodies have memory and an API thread kept for them.
constexpr size_t SMALL_BODY = 32 * 1024;
inline bool small_body(size_t len) { return len <= SMALL_BODY; }

// A till or a phone holds a few connections at once. A newcomer whose address holds
// fewer may take the place of any connection that waits for its request; one whose
// address holds more only that of an address with more waiting than it holds.
constexpr int FEW_CONNECTIONS = 16;

// Connections past the cap that are accepted at once to be weighed against the waiting
// ones, or that gave way and still close. The descriptors leave room for them.
constexpr int WEIGHED_AT_ONCE = 64;

// Descriptors the connections may take: the process's limit, less a margin for the
// database, files being read and the listening sockets (`kept_files` of them are kept
// open for replies). Unbounded where sockets are not counted against such a limit.
int descriptor_room(int kept_files);

// A list threaded through its elements' own links: listing and unlisting take no
// allocation, which the accepting side does for every connection.
template <class T>
struct Links {
  T* prev = nullptr;
  T* next = nullptr;
};

template <class T, Links<T> T::*L>
class Chain {
 public:
  T* front() const { return head_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push_back(T& x) {
    (x.*L).prev = tail_;
    (x.*L).next = nullptr;
    (tail_ ? (tail_->*L).next : head_) = &x;
    tail_ = &x;
    ++size_;
  }
  void erase(T& x) {
    Links<T>& l = x.*L;
    (l.prev ? (l.prev->*L).next : head_) = l.next;
    (l.next ? (l.next->*L).prev : tail_) = l.prev;
    l = {};
    --size_;
  }

 private:
  T* head_ = nullptr;
  T* tail_ = nullptr;
  size_t size_ = 0;
};

// The connections of one listener, counted in one place: the slots the accepting side
// takes, the connections counted in, how many each address holds, and which of them
// still wait for their request (every one from its admission until its request is
// whole), oldest first. An address holds at most its share. With every slot counted in,
// a newcomer takes the place of a waiting connection: the oldest of the address with
// the most waiting, when that is more than a few and more than the newcomer's address
// holds; else, when the newcomer's address holds only a few, the oldest waiting one of
// all (and when others took the last waiting ones meanwhile, it is counted in past the
// cap); else the oldest waiting one of its own address. Otherwise it is refused. A
// flood from any number of addresses so crowds only itself.
class ConnectionSlots {
  struct Address;

 public:
  // What one connection holds here; it lives in the connection.
  class Ticket {
   private:
    friend class ConnectionSlots;
    Address* addr_ = nullptr;
    std::weak_ptr<GivesWay> who_;
    bool counted_ = false;
    bool waiting_ = false;
    bool gave_way_ = false;
    Links<Ticket> in_address_, in_all_;
  };

  ConnectionSlots(int cap, int share, std::shared_ptr<std::atomic<int>> open);
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // The accepting side takes a slot before each accept: below the cap, or a few past it
  // while some connection waits (the newcomer may take its place). False: all are
  // taken; wait until may_take_slot().
  bool take_slot();
  bool may_take_slot() const;
  // A slot taken for an accept that failed, or for a connection that was refused.
  void give_slot();

  // Counts an accepted connection in (on its slot), waiting for its request; false when
  // it is refused. A connection it displaces is told to give way.
  bool count_in(Ticket& t, PeerKey key, std::weak_ptr<GivesWay> who);
  // Its request is whole: it gives way no more. False when it was told to meanwhile.
  bool settled(Ticket& t);
  // The connection of a ticket counted in has closed: its slot is free.
  void close(Ticket& t);

  int cap() const { return cap_; }
  // Slots taken: connections counted in, being weighed, or giving way.
  int in_use() const { return taken_.load(); }

 private:
  struct Address {
    PeerKey key;
    int open = 0;  // its connections counted in
    Chain<Ticket, &Ticket::in_address_> waiting;  // of them, those that wait, oldest first
    Links<Address> in_rank;  // in by_waiting_[waiting.size()] while any wait
  };

  Ticket* displaced_by(const Address& a) const;
  void list_waiting(Ticket& t);
  void unlist(Ticket& t);
  void rank(Address& a, size_t was);
  void count_out(Ticket& t);
  void forget_if_unused(Address& a);

  const int cap_;
  const int share_;
  std::shared_ptr<std::atomic<int>> open_;  // connections counted in, across listeners
  std::atomic<int> taken_{0};
  std::atomic<int> waiting_count_{0};
  mutable std::mutex m_;
  int counted_ = 0;
  std::unordered_map<PeerKey, Address, PeerKeyHash> addresses_;
  std::vector<Chain<Address, &Address::in_rank>> by_waiting_;  // by how many of theirs wait
  int most_waiting_ = 0;
  Chain<Ticket, &Ticket::in_all_> all_waiting_;  // oldest first
};

// Frees what the allocator keeps of memory given back (after a flood of heads or bodies)
// to the system.
void give_memory_back();

// The memory that request heads take while they arrive, process-wide. A head that waits
// for more of its bytes holds what its buffer takes; when the waiting heads hold more
// than the cap, those that have waited longest give way (their connections close), from
// however many addresses they come. Once a flood of them is over (none waits, after they
// held a good part of the cap), the memory goes back to the system.
class HeadBudget {
 public:
  // What one waiting head holds; lives in its connection.
  class Held {
   private:
    friend class HeadBudget;
    std::weak_ptr<GivesWay> who_;
    size_t bytes_ = 0;
    // Read without the lock first: most heads never wait, and their release costs nothing.
    std::atomic<bool> listed_{false};
    Links<Held> links_;
  };

  explicit HeadBudget(size_t cap);

  // The head of `held` waits, its buffer taking `bytes`: false when it is itself the one
  // to give way (it is no longer counted, and closes).
  bool hold(Held& held, size_t bytes, std::weak_ptr<GivesWay> who);
  // The head is whole, or its connection ends: what it held is free.
  void release(Held& held);
  size_t in_use() const;

 private:
  void unlist(Held& held);

  mutable std::mutex m_;
  const size_t cap_;
  size_t used_ = 0;
  size_t peak_ = 0;  // since memory last went back
  Chain<Held, &Held::links_> waiting_;  // longest waiting first
};

// A small body that arrives slowly gives way to another small one that finds no room,
// but only once it has arrived for this long: a till's comes whole well within it, even
// over a poor network.
constexpr std::chrono::milliseconds SMALL_BODY_GRACE{250};

// The memory that request bodies may take at once. Three quarters of it is open to every
// body: one that does not fit waits, and waiting ones are let in lightest first; a body
// heavier than the whole of that part is let in alone. The last quarter is kept for
// small bodies, and one client address holds at most one small body's weight of it.
// When a small body that has come whole (its bytes wait in the socket) finds no room
// there, kept bodies still arriving past their grace give way to it, the oldest first:
// announced and sent slowly from any number of addresses, they never keep a till's
// small request waiting, and bodies sent slowly make none give way.
class BodyBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // What one body holds, given back once it is parsed or its connection ends.
  struct Held {
    size_t weight = 0;
    bool reserved = false;  // from the part kept for small bodies
    PeerKey addr;
  };

  // A body holding part of the kept quarter while it arrives; lives in its connection.
  class Arriving {
   public:
    bool ever_listed() const { return ever_listed_; }

   private:
    friend class BodyBudget;
    std::weak_ptr<GivesWay> who_;
    Held held_;
    Clock::time_point since_{};
    bool listed_ = false;
    bool gave_way_ = false;
    bool ever_listed_ = false;
    std::list<Arriving*>::iterator at_;
  };

  explicit BodyBudget(size_t cap);

  // True when `weight` is taken at once (into `held`); otherwise `wake` is called with
  // what was taken for `who` once there is room, from the thread that made it, and
  // `retry` is when make_room() may find room by making a body give way (never, when no
  // body will ever give way to this one; now, for one not whole yet). Only a body
  // `whole` already (or made so by make_room) makes others give way.
  bool take(const void* who, PeerKey addr, size_t weight, bool whole, std::function<void(Held)> wake, Held& held,
            Clock::time_point& retry);
  // True when `weight` is taken at once; otherwise nothing is queued.
  bool try_take(PeerKey addr, size_t weight, Held& held);
  // Gives back what `held` holds; `arriving` is its connection's, when it has one.
  void give(const Held& held, Arriving* arriving = nullptr);
  // The body of `held` waits on its loop for more of its bytes: when it holds part of
  // the kept quarter it may give way from now on.
  void arriving(Arriving& a, const Held& held, std::weak_ptr<GivesWay> who);
  // Its body is whole: it gives way no more. False when it was told to meanwhile (its
  // weight is back already).
  bool arrived(Arriving& a);
  // Makes kept bodies past their grace give way to the waiting small ones that have
  // come whole, `who` (when given) now among them; returns when to try again.
  Clock::time_point make_room(const void* who = nullptr);
  // Takes `who` out of the queue; false when its weight was taken for it meanwhile
  // (its wake then comes, and it gives the weight back).
  bool cancel(const void* who);
  // At shutdown: the waiting connections are let go unserved.
  void drop_waiting();

 private:
  struct Waiter {
    const void* who;
    PeerKey addr;
    std::function<void(Held)> wake;
    bool whole;  // its bytes have all come: it may make others give way
  };
  using Woken = std::vector<std::pair<std::function<void(Held)>, Held>>;
  using Told = std::vector<std::shared_ptr<GivesWay>>;

  bool fits_open(size_t weight) const { return open_used_ == 0 || open_used_ + weight <= open_cap_; }
  Held take_open(PeerKey addr, size_t weight);
  bool may_reserve(PeerKey addr, size_t weight) const;
  bool take_reserved(PeerKey addr, size_t weight, Held& held);
  bool take_now(PeerKey addr, size_t weight, Held& held);
  void give_reserved(const Held& held);
  void unlist(Arriving& a);
  // Bodies past their grace give way until `weight` fits the kept quarter.
  void make_room_for(size_t weight, Clock::time_point now, Told& told);
  void let_in(Woken& woken);
  Clock::time_point next_try(Clock::time_point now) const;

  std::mutex m_;
  const size_t reserve_cap_;
  const size_t open_cap_;
  const size_t share_;  // of the reserve, per address
  size_t open_used_ = 0;
  size_t reserve_used_ = 0;
  std::unordered_map<PeerKey, size_t, PeerKeyHash> reserve_by_addr_;
  std::multimap<size_t, Waiter> waiting_;  // lightest first, in order of arrival
  std::list<Arriving*> arriving_;          // kept bodies that still arrive, oldest first
};

}  // namespace tovra
