#include "server/admission.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <utility>

#include "platform/crypto.h"

namespace tovra {

namespace {

uint64_t drawn_seed() {
  uint64_t seed = 0;
  platform::secure_random(reinterpret_cast<unsigned char*>(&seed), sizeof seed);
  return seed;
}

// The finaliser of splitmix64: every bit of the input reaches every bit of the output.
uint64_t mixed(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

}  // namespace

PeerKey PeerKey::of(const boost::asio::ip::address& a) {
  if (a.is_v4()) return v4(a.to_v4().to_uint());
  const auto six = a.to_v6();
  if (six.is_v4_mapped()) return v4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, six).to_uint());
  const auto bytes = six.to_bytes();
  uint64_t network = 0;
  for (size_t k = 0; k < 8; ++k) network = network << 8 | bytes[k];
  return {network, 0};
}

size_t PeerKeyHash::operator()(const PeerKey& k) const {
  static const uint64_t seed = drawn_seed();
  return static_cast<size_t>(mixed(mixed(k.high ^ seed) ^ k.low));
}

// ---- Connection slots

ConnectionSlots::ConnectionSlots(int cap, int share, std::shared_ptr<std::atomic<int>> open)
    : cap_(cap), share_(share), open_(std::move(open)), by_waiting_(static_cast<size_t>(share) + 1) {}

bool ConnectionSlots::take_slot() {
  int before = taken_.fetch_add(1);
  if (before < cap_ || (before < cap_ + WEIGHED_AT_ONCE && waiting_count_.load() > 0)) return true;
  taken_.fetch_sub(1);
  return false;
}

bool ConnectionSlots::may_take_slot() const {
  int taken = taken_.load();
  return taken < cap_ || (taken < cap_ + WEIGHED_AT_ONCE && waiting_count_.load() > 0);
}

void ConnectionSlots::give_slot() { taken_.fetch_sub(1); }

bool ConnectionSlots::count_in(Ticket& t, PeerKey key, std::weak_ptr<GivesWay> who) {
  std::shared_ptr<GivesWay> displaced;
  {
    std::lock_guard g(m_);
    auto [it, fresh] = addresses_.try_emplace(key);
    Address& a = it->second;
    if (fresh) a.key = key;
    const bool full = counted_ >= cap_;
    Ticket* victim = full ? displaced_by(a) : nullptr;
    // Its slot past the cap was taken while one waited, which others took meanwhile: it
    // is counted in past the cap, within the descriptors kept for that.
    bool over_cap = full && !victim && all_waiting_.empty() && a.open < std::min(share_, FEW_CONNECTIONS);
    if ((!full && a.open >= share_) || (full && !victim && !over_cap)) {
      forget_if_unused(a);
      return false;
    }
    ++a.open;
    ++counted_;
    t.addr_ = &a;
    t.who_ = std::move(who);
    t.counted_ = true;
    if (victim) {
      // A victim that is being destroyed closes anyway; its slot is counted out now.
      displaced = victim->who_.lock();
      victim->gave_way_ = true;
      count_out(*victim);
    }
    // After the victim's count: the open count never shows more than the cap.
    open_->fetch_add(1);
    list_waiting(t);
  }
  if (displaced) displaced->give_way();
  return true;
}

bool ConnectionSlots::settled(Ticket& t) {
  std::lock_guard g(m_);
  if (t.gave_way_) return false;
  if (t.waiting_) unlist(t);
  return true;
}

void ConnectionSlots::close(Ticket& t) {
  {
    std::lock_guard g(m_);
    if (t.counted_ && !t.gave_way_) count_out(t);
    t.counted_ = false;
  }
  taken_.fetch_sub(1);
}

// Whose place a newcomer from `a` takes when every slot is counted in; none when it is
// refused. An address at its share only ever displaces its own.
ConnectionSlots::Ticket* ConnectionSlots::displaced_by(const Address& a) const {
  if (a.open < share_) {
    if (most_waiting_ > FEW_CONNECTIONS && a.open < most_waiting_)
      return by_waiting_[static_cast<size_t>(most_waiting_)].front()->waiting.front();
    if (a.open < FEW_CONNECTIONS && !all_waiting_.empty()) return all_waiting_.front();
  }
  return a.waiting.front();
}

void ConnectionSlots::list_waiting(Ticket& t) {
  Address& a = *t.addr_;
  size_t was = a.waiting.size();
  a.waiting.push_back(t);
  all_waiting_.push_back(t);
  t.waiting_ = true;
  waiting_count_.fetch_add(1);
  rank(a, was);
}

void ConnectionSlots::unlist(Ticket& t) {
  Address& a = *t.addr_;
  size_t was = a.waiting.size();
  a.waiting.erase(t);
  all_waiting_.erase(t);
  t.waiting_ = false;
  waiting_count_.fetch_sub(1);
  rank(a, was);
}

// Moves the address to the rank of its waiting count, which was `was`.
void ConnectionSlots::rank(Address& a, size_t was) {
  size_t now = a.waiting.size();
  if (was == now) return;
  if (was > 0) by_waiting_[was].erase(a);
  if (now > 0) by_waiting_[now].push_back(a);
  most_waiting_ = std::max(most_waiting_, static_cast<int>(now));
  while (most_waiting_ > 0 && by_waiting_[static_cast<size_t>(most_waiting_)].empty()) --most_waiting_;
}

void ConnectionSlots::count_out(Ticket& t) {
  if (t.waiting_) unlist(t);
  Address& a = *t.addr_;
  --a.open;
  --counted_;
  open_->fetch_sub(1);
  forget_if_unused(a);
}

void ConnectionSlots::forget_if_unused(Address& a) {
  if (a.open == 0) addresses_.erase(a.key);
}

// ---- Head memory

namespace {
// Heads holding this share of the cap make a flood after which memory goes back.
constexpr size_t TRIM_SHARE = 8;
}  // namespace

HeadBudget::HeadBudget(size_t cap) : cap_(cap) {}

bool HeadBudget::hold(Held& held, size_t bytes, std::weak_ptr<GivesWay> who) {
  std::vector<std::shared_ptr<GivesWay>> told;
  bool kept = true;
  {
    std::lock_guard g(m_);
    if (!held.listed_) {
      waiting_.push_back(held);
      held.listed_ = true;
      held.who_ = std::move(who);
    }
    used_ = used_ - held.bytes_ + bytes;
    held.bytes_ = bytes;
    peak_ = std::max(peak_, used_);
    while (used_ > cap_ && !waiting_.empty()) {
      Held& oldest = *waiting_.front();
      std::weak_ptr<GivesWay> gives_way = oldest.who_;
      unlist(oldest);
      if (&oldest == &held) {
        kept = false;
        continue;
      }
      // One that is being destroyed closes anyway.
      if (auto w = gives_way.lock()) told.push_back(std::move(w));
    }
  }
  for (auto& w : told) w->give_way();
  return kept;
}

void HeadBudget::release(Held& held) {
  if (!held.listed_.load()) return;
  bool flood_over = false;
  {
    std::lock_guard g(m_);
    if (!held.listed_) return;
    unlist(held);
    flood_over = used_ == 0 && peak_ >= cap_ / TRIM_SHARE;
    if (flood_over) peak_ = 0;
  }
  if (flood_over) give_memory_back();
}

size_t HeadBudget::in_use() const {
  std::lock_guard g(m_);
  return used_;
}

void HeadBudget::unlist(Held& held) {
  waiting_.erase(held);
  held.listed_ = false;
  used_ -= held.bytes_;
  held.bytes_ = 0;
  held.who_.reset();
}

// ---- Body memory

BodyBudget::BodyBudget(size_t cap)
    : reserve_cap_(cap / 4), open_cap_(cap - cap / 4), share_(body_weight(SMALL_BODY)) {}

bool BodyBudget::take(const void* who, PeerKey addr, size_t weight, bool whole, std::function<void(Held)> wake,
                      Held& held, Clock::time_point& retry) {
  Told told;
  bool taken;
  {
    std::lock_guard g(m_);
    auto now = Clock::now();
    taken = take_now(addr, weight, held);
    if (!taken && whole && may_reserve(addr, weight)) {
      make_room_for(weight, now, told);
      taken = take_reserved(addr, weight, held);
    }
    if (!taken) {
      waiting_.emplace(weight, Waiter{who, addr, std::move(wake), whole});
      // One not whole yet may make others give way as soon as it is.
      retry = !may_reserve(addr, weight) ? Clock::time_point::max() : whole ? next_try(now) : now;
    }
  }
  for (auto& t : told) t->give_way();
  return taken;
}

bool BodyBudget::try_take(PeerKey addr, size_t weight, Held& held) {
  std::lock_guard g(m_);
  return take_now(addr, weight, held);
}

void BodyBudget::give(const Held& held, Arriving* arriving) {
  if (held.weight == 0) return;
  Woken woken;
  {
    std::lock_guard g(m_);
    if (arriving && arriving->listed_) unlist(*arriving);
    // A body that gave way had its weight taken back then.
    if (arriving && arriving->gave_way_) return;
    if (held.reserved) {
      give_reserved(held);
    } else {
      open_used_ -= held.weight;
    }
    let_in(woken);
  }
  for (auto& [wake, h] : woken) wake(h);
}

void BodyBudget::arriving(Arriving& a, const Held& held, std::weak_ptr<GivesWay> who) {
  std::lock_guard g(m_);
  a.ever_listed_ = true;
  if (!held.reserved || a.listed_ || a.gave_way_) return;
  a.who_ = std::move(who);
  a.held_ = held;
  a.since_ = Clock::now();
  a.listed_ = true;
  a.at_ = arriving_.insert(arriving_.end(), &a);
}

bool BodyBudget::arrived(Arriving& a) {
  if (!a.ever_listed_) return true;
  std::lock_guard g(m_);
  if (a.gave_way_) return false;
  if (a.listed_) unlist(a);
  return true;
}

BodyBudget::Clock::time_point BodyBudget::make_room(const void* who) {
  Told told;
  Woken woken;
  Clock::time_point retry;
  {
    std::lock_guard g(m_);
    auto now = Clock::now();
    if (who)
      for (auto& w : waiting_)
        if (w.second.who == who) w.second.whole = true;
    // The lightest waiting small body, come whole, that may take the kept quarter, and
    // so on, as long as bodies give way for them.
    for (;;) {
      auto it = std::find_if(waiting_.begin(), waiting_.end(),
                             [&](const auto& w) { return w.second.whole && may_reserve(w.second.addr, w.first); });
      if (it == waiting_.end()) break;
      size_t was = woken.size();
      make_room_for(it->first, now, told);
      let_in(woken);
      if (woken.size() == was) break;
    }
    retry = next_try(now);
  }
  for (auto& t : told) t->give_way();
  for (auto& [wake, h] : woken) wake(h);
  return retry;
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

BodyBudget::Held BodyBudget::take_open(PeerKey addr, size_t weight) {
  open_used_ += weight;
  return {weight, false, addr};
}

// Whether a body of `weight` may hold part of the kept quarter at all: it is small, and
// its address holds no more than one small body's weight of it with it.
bool BodyBudget::may_reserve(PeerKey addr, size_t weight) const {
  if (weight > share_) return false;
  auto it = reserve_by_addr_.find(addr);
  size_t holds = it == reserve_by_addr_.end() ? 0 : it->second;
  return holds + weight <= share_;
}

bool BodyBudget::take_reserved(PeerKey addr, size_t weight, Held& held) {
  if (!may_reserve(addr, weight) || reserve_used_ + weight > reserve_cap_) return false;
  reserve_used_ += weight;
  reserve_by_addr_[addr] += weight;
  held = {weight, true, addr};
  return true;
}

bool BodyBudget::take_now(PeerKey addr, size_t weight, Held& held) {
  // Lighter than every waiting body, it would be let in first anyway.
  if (fits_open(weight) && (waiting_.empty() || weight < waiting_.begin()->first)) {
    held = take_open(addr, weight);
    return true;
  }
  return take_reserved(addr, weight, held);
}

void BodyBudget::give_reserved(const Held& held) {
  reserve_used_ -= held.weight;
  auto it = reserve_by_addr_.find(held.addr);
  if ((it->second -= held.weight) == 0) reserve_by_addr_.erase(it);
}

void BodyBudget::unlist(Arriving& a) {
  arriving_.erase(a.at_);
  a.listed_ = false;
}

void BodyBudget::make_room_for(size_t weight, Clock::time_point now, Told& told) {
  // Only when enough of them are past their grace: none gives way in vain.
  size_t freed = 0, needed = 0;
  for (Arriving* a : arriving_) {
    if (reserve_used_ - freed + weight <= reserve_cap_) break;
    if (now - a->since_ < SMALL_BODY_GRACE) return;
    freed += a->held_.weight;
    ++needed;
  }
  if (reserve_used_ - freed + weight > reserve_cap_) return;
  for (; needed > 0; --needed) {
    Arriving& a = *arriving_.front();
    unlist(a);
    a.gave_way_ = true;
    give_reserved(a.held_);
    // One that is being destroyed closes anyway.
    if (auto who = a.who_.lock()) told.push_back(std::move(who));
  }
}

void BodyBudget::let_in(Woken& woken) {
  // The lightest waiting body first, as long as it fits either part; a small one that
  // its address's share of the kept quarter holds back lets the next one try.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    Held next;
    if (fits_open(it->first)) {
      next = take_open(it->second.addr, it->first);
    } else if (!take_reserved(it->second.addr, it->first, next)) {
      if (it->first > share_) break;
      ++it;
      continue;
    }
    woken.emplace_back(std::move(it->second.wake), next);
    it = waiting_.erase(it);
  }
}

// When the next kept body still arriving comes past its grace; never while none is
// within it (then only a body that ends makes room).
BodyBudget::Clock::time_point BodyBudget::next_try(Clock::time_point now) const {
  for (const Arriving* a : arriving_)
    if (now - a->since_ < SMALL_BODY_GRACE) return a->since_ + SMALL_BODY_GRACE;
  return Clock::time_point::max();
}

}  // namespace tovra
