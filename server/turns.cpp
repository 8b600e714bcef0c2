/*
 * Decides which API request runs next and runs it on a fixed set of threads. TurnQueue keeps the
 * order alone: a request takes one of its device's places or is held, is queued in a lane once
 * whole, is picked by next() and gives everything back in leave(). ApiThreads guards that queue
 * with one mutex and keeps jobs and wakes beside it under the same ids. Jobs and wakes are called
 * and dropped outside the mutex, since they may come back into this class.
 */
#include "server/turns.h"

#include <algorithm>
#include <utility>

namespace tovra {

namespace {

// The lane of a request of no device: one of its own.
std::string lane_of(const std::string& device, TurnQueue::Id id) {
  if (!device.empty()) return device;
  return std::string(1, '\0') + std::to_string(id);
}

}  // namespace

// Four threads give 3, 3, 3 and 1; eight give 7, 7, 7 and 2. With two threads, 2 / 4 = 0 would
// keep unknown addresses waiting for good, hence the floor of 1.
TurnLimits TurnLimits::for_threads(int threads) {
  TurnLimits l;
  l.threads = std::max(1, threads);
  l.running_per_device = std::max(1, l.threads - 1);
  l.large_threads = std::max(1, l.threads - 1);
  l.known_threads = std::max(1, l.threads - 1);
  l.unknown_threads = std::max(1, l.threads / 4);
  return l;
}

// ---- The order of turns

TurnQueue::TurnQueue(TurnLimits limits) : limits_(limits) {}

// Of five requests from one device, four take places and the fifth is held, uncounted in `places`.
// The device must be named: leave() gives back no place for an empty one.
bool TurnQueue::arrive(Id id, const std::string& device) {
  Device& d = devices_[device];
  Entry& e = entries_[id];
  e.device = device;
  if (d.places < limits_.places_per_device) {
    ++d.places;
    e.state = State::placed;
    return true;
  }
  e.state = State::held;
  d.held.push_back(id);
  return false;
}

void TurnQueue::queue(Id id, const Work& w) {
  // An id that arrived keeps its device, and w.device is not read. One that did not must come with
  // an empty device, since next() reads a named device's record without checking that it exists.
  auto [it, fresh] = entries_.try_emplace(id);
  Entry& e = it->second;
  // One that never arrived (of no device) holds no place.
  if (fresh) e.device = w.device;
  e.state = State::queued;
  e.standing = w.standing;
  e.large = w.large;
  const auto s = static_cast<size_t>(w.standing);
  const std::string lane = lane_of(e.device, id);
  Lane& l = lanes_[s][lane];
  // A lane's name stands in the ring once, exactly while the lane has requests: next() takes
  // front() unchecked, and leave() expects to find the name.
  if (l.queued.empty()) ring_[s].push_back(lane);
  l.queued.push_back(id);
}

bool TurnQueue::may_run(const Entry& e, const Device& d) const {
  if (e.large && large_running_ >= limits_.large_threads) return false;
  return e.device.empty() || d.running < limits_.running_per_device;
}

std::optional<TurnQueue::Id> TurnQueue::next() {
  static const Device none;
  if (running_[0] + running_[1] + running_[2] >= limits_.threads) return std::nullopt;
  for (size_t s = 0; s < STANDINGS; ++s) {
    if (s == static_cast<size_t>(Standing::known_address) && running_[s] >= limits_.known_threads) continue;
    if (s == static_cast<size_t>(Standing::unknown_address) && running_[s] >= limits_.unknown_threads) continue;
    auto& ring = ring_[s];
    // Only the oldest request of each lane is looked at. With four threads and three of device A's
    // running, A's lane is passed over, keeping its position, and B's may start.
    for (size_t k = 0; k < ring.size(); ++k) {
      Lane& l = lanes_[s][ring[k]];
      const Id id = l.queued.front();
      Entry& e = entries_.at(id);
      auto dev = devices_.find(e.device);
      if (!may_run(e, e.device.empty() ? none : dev->second)) continue;
      // Its device's next turn comes after every other device waiting at this rank.
      std::string lane = std::move(ring[k]);
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(k));
      l.queued.pop_front();
      if (l.queued.empty()) {
        lanes_[s].erase(lane);
      } else {
        ring.push_back(std::move(lane));
      }
      e.state = State::running;
      ++running_[s];
      if (e.large) ++large_running_;
      if (!e.device.empty()) ++dev->second.running;
      return id;
    }
  }
  return std::nullopt;
}

std::optional<TurnQueue::Id> TurnQueue::leave(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  Entry e = std::move(it->second);
  entries_.erase(it);
  const auto s = static_cast<size_t>(e.standing);
  if (e.state == State::queued) {
    const std::string lane = lane_of(e.device, id);
    Lane& l = lanes_[s][lane];
    l.queued.erase(std::find(l.queued.begin(), l.queued.end(), id));
    if (l.queued.empty()) {
      lanes_[s].erase(lane);
      ring_[s].erase(std::find(ring_[s].begin(), ring_[s].end(), lane));
    }
  } else if (e.state == State::running) {
    --running_[s];
    if (e.large) --large_running_;
  }
  if (e.device.empty()) return std::nullopt;
  auto dev = devices_.find(e.device);
  if (dev == devices_.end()) return std::nullopt;
  Device& d = dev->second;
  if (e.state == State::running) --d.running;
  std::optional<Id> placed;
  if (e.state == State::held) {
    d.held.erase(std::find(d.held.begin(), d.held.end(), id));
  } else if (d.places > 0) {
    // A place given back goes to the oldest request of the device held for one.
    if (!d.held.empty()) {
      // The place changes hands without being counted down: with four in use and one held,
      // `places` is still four afterwards.
      placed = d.held.front();
      d.held.pop_front();
      entries_.at(*placed).state = State::placed;
    } else {
      --d.places;
    }
  }
  forget_if_idle(e.device);
  return placed;
}

bool TurnQueue::queued(Id id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.state == State::queued;
}

bool TurnQueue::holds(Id id) const { return entries_.count(id) != 0; }

bool TurnQueue::running(Id id) const {
  auto it = entries_.find(id);
  return it != entries_.end() && it->second.state == State::running;
}

void TurnQueue::forget_if_idle(const std::string& device) {
  auto it = devices_.find(device);
  if (it != devices_.end() && it->second.places == 0 && it->second.held.empty() && it->second.running == 0)
    devices_.erase(it);
}

size_t TurnQueue::places_in_use() const {
  size_t n = 0;
  for (const auto& [k, d] : devices_) n += static_cast<size_t>(d.places);
  return n;
}

size_t TurnQueue::held() const {
  size_t n = 0;
  for (const auto& [k, d] : devices_) n += d.held.size();
  return n;
}

// ---- The threads

ApiThreads::ApiThreads(int threads) : queue_(TurnLimits::for_threads(threads)) {
  for (int k = 0; k < std::max(1, threads); ++k) threads_.emplace_back([this] { work(); });
}

ApiThreads::~ApiThreads() {
  join();
  // Requests handed over after the threads ended hold their connections: they close now,
  // outside the lock. A connection's close comes back here to cancel its request, and the
  // place it gives back finds no wake to call: the wakes go with the rest.
  std::unordered_map<Id, std::function<void()>> jobs, wakes;
  {
    std::lock_guard g(m_);
    // leave_locked() tests this before looking for a wake; with wakes_ emptied, the look-up would
    // find nothing to move from.
    torn_down_ = true;
    jobs.swap(jobs_);
    wakes.swap(wakes_);
  }
}

ApiThreads::Id ApiThreads::new_id() {
  std::lock_guard g(m_);
  // Ids start at 1, because work() takes 0 to mean that no request was picked.
  return next_id_++;
}

bool ApiThreads::arrive(Id id, const std::string& device, std::function<void()> wake) {
  std::lock_guard g(m_);
  if (queue_.arrive(id, device)) return true;
  // Stored under the same lock that held the request, so no place can be handed to it before its
  // wake is there.
  wakes_[id] = std::move(wake);
  return false;
}

void ApiThreads::run(Id id, const Work& w, std::function<void()> job) {
  {
    std::lock_guard g(m_);
    jobs_[id] = std::move(job);
    queue_.queue(id, w);
    ++in_hand_;
  }
  cv_.notify_one();
}

void ApiThreads::run(bool large, std::function<void()> job) {
  run(new_id(), Work{"", Standing::session, large}, std::move(job));
}

bool ApiThreads::cancel(Id id) {
  std::function<void()> job, wake, woken;
  {
    std::lock_guard g(m_);
    if (!queue_.holds(id) || queue_.running(id)) return false;
    // Read before leave_locked() erases the entry. Only a queued request went through run() and
    // counts in in_hand_; a placed or held one does not.
    const bool was_queued = queue_.queued(id);
    if (auto it = jobs_.find(id); it != jobs_.end()) {
      job = std::move(it->second);
      jobs_.erase(it);
    }
    if (auto it = wakes_.find(id); it != wakes_.end()) {
      wake = std::move(it->second);
      wakes_.erase(it);
    }
    woken = leave_locked(id);
    if (was_queued) --in_hand_;
  }
  cv_.notify_all();
  if (woken) woken();
  return true;
}

void ApiThreads::work() {
  for (;;) {
    std::function<void()> job;
    Id id = 0;
    {
      std::unique_lock lk(m_);
      // The test itself takes the request: next() has already counted it as running, so a thread
      // given an id must run it and call done(). Once ending_ is set, threads go on until in_hand_
      // is 0, then leave with id still 0.
      cv_.wait(lk, [&] {
        if (ending_ && in_hand_ == 0) return true;
        std::optional<Id> next = queue_.next();
        if (!next) return false;
        id = *next;
        return true;
      });
      if (id == 0) return;
      auto it = jobs_.find(id);
      job = std::move(it->second);
      jobs_.erase(it);
    }
    try {
      job();
    } catch (...) {
      // A request's own failure has ended its connection; the thread goes on.
    }
    // Dropped before the turn is given back: the job may hold the last reference to its
    // connection, whose close asks here.
    job = nullptr;
    done(id);
  }
}

void ApiThreads::done(Id id) {
  std::function<void()> woken;
  {
    std::lock_guard g(m_);
    woken = leave_locked(id);
    --in_hand_;
  }
  // All are woken: one finished request can lift several caps at once, and when ending, the last
  // one lets every waiting thread go.
  cv_.notify_all();
  if (woken) woken();
}

std::function<void()> ApiThreads::leave_locked(Id id) {
  std::function<void()> woken;
  std::optional<Id> placed = queue_.leave(id);
  if (placed && !torn_down_) {
    // The wake is there: arrive() stores one for each held request, and cancel() erases it only
    // together with the request.
    auto it = wakes_.find(*placed);
    woken = std::move(it->second);
    wakes_.erase(it);
  }
  return woken;
}

void ApiThreads::join() {
  {
    std::lock_guard g(m_);
    ending_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

size_t ApiThreads::places_in_use() const {
  std::lock_guard g(m_);
  return queue_.places_in_use();
}

}  // namespace tovra
