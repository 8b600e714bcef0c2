#include "server/admission.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>
#include <vector>

namespace tovra {

BodyBudget::BodyBudget(size_t cap)
    : reserve_cap_(cap / 4), open_cap_(cap - cap / 4), share_(body_weight(SMALL_BODY)) {}

bool BodyBudget::take(const void* who, uint32_t addr, size_t weight, std::function<void(Held)> wake, Held& held) {
  std::lock_guard g(m_);
  if (take_now(addr, weight, held)) return true;
  waiting_.emplace(weight, Waiter{who, addr, std::move(wake)});
  return false;
}

bool BodyBudget::try_take(uint32_t addr, size_t weight, Held& held) {
  std::lock_guard g(m_);
  return take_now(addr, weight, held);
}

void BodyBudget::give(const Held& held) {
  if (held.weight == 0) return;
  std::vector<std::pair<std::function<void(Held)>, Held>> woken;
  {
    std::lock_guard g(m_);
    if (held.reserved) {
      reserve_used_ -= held.weight;
      auto it = reserve_by_addr_.find(held.addr);
      if ((it->second -= held.weight) == 0) reserve_by_addr_.erase(it);
    } else {
      open_used_ -= held.weight;
    }
    // The lightest waiting body first, as long as it fits either part.
    while (!waiting_.empty()) {
      auto first = waiting_.begin();
      Held next;
      if (!fits_open(first->first) && !take_reserved(first->second.addr, first->first, next)) break;
      if (!next.reserved) next = take_open(first->second.addr, first->first);
      woken.emplace_back(std::move(first->second.wake), next);
      waiting_.erase(first);
    }
  }
  for (auto& [wake, h] : woken) wake(h);
}

bool BodyBudget::cancel(const void* who) {
  std::function<void(Held)> dropped;
  std::lock_guard g(m_);
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
    if (it->second.who == who) {
      dropped = std::move(it->second.wake);
      waiting_.erase(it);
      return true;
    }
  return false;
}

void BodyBudget::drop_waiting() {
  std::multimap<size_t, Waiter> dropped;
  std::lock_guard g(m_);
  dropped.swap(waiting_);
}

BodyBudget::Held BodyBudget::take_open(uint32_t addr, size_t weight) {
  open_used_ += weight;
  return {weight, false, addr};
}

bool BodyBudget::take_reserved(uint32_t addr, size_t weight, Held& held) {
  if (weight > share_ || reserve_used_ + weight > reserve_cap_) return false;
  auto it = reserve_by_addr_.find(addr);
  size_t holds = it == reserve_by_addr_.end() ? 0 : it->second;
  if (holds + weight > share_) return false;
  reserve_used_ += weight;
  reserve_by_addr_[addr] = holds + weight;
  held = {weight, true, addr};
  return true;
}

bool BodyBudget::take_now(uint32_t addr, size_t weight, Held& held) {
  // Lighter than every waiting body, it would be let in first anyway.
  if (fits_open(weight) && (waiting_.empty() || weight < waiting_.begin()->first)) {
    held = take_open(addr, weight);
    return true;
  }
  return take_reserved(addr, weight, held);
}

ApiThreads::ApiThreads(int threads)
    : pool_(static_cast<size_t>(std::max(1, threads))), large_cap_(std::max(1, threads - 1)) {}

void ApiThreads::run(bool large, std::function<void()> job) {
  if (!large) return boost::asio::post(pool_, std::move(job));
  {
    std::lock_guard g(m_);
    if (large_running_ == large_cap_) {
      large_waiting_.push_back(std::move(job));
      return;
    }
    ++large_running_;
  }
  run_large(std::move(job));
}

void ApiThreads::run_large(std::function<void()> job) {
  boost::asio::post(pool_, [this, job = std::move(job)] {
    job();
    std::function<void()> next;
    {
      std::lock_guard g(m_);
      if (large_waiting_.empty()) {
        --large_running_;
        return;
      }
      next = std::move(large_waiting_.front());
      large_waiting_.pop_front();
    }
    run_large(std::move(next));
  });
}

}  // namespace tovra
