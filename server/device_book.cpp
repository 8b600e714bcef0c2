/*
 * Names the device behind a request and ranks it, by its session when the token is live, else by
 * its address. work_of looks in the book first and calls the check only for a token it does not
 * hold as live, while learn feeds it from replies already given. Both record through trust, so
 * tokens and addresses share one mutex and one limit.
 */
#include "server/device_book.h"

#include <cstring>

namespace tovra {

namespace {

constexpr size_t TOKEN_LENGTH = 48;
constexpr int SESSION_GONE = 401;

// The "a:" prefix keeps address keys apart from the "s:" keys of sessions. The raw bytes may
// include zeros, so the key's length matters.
std::string address_device(PeerKey addr) {
  std::string key = "a:";
  key.append(reinterpret_cast<const char*>(&addr.high), sizeof addr.high);
  key.append(reinterpret_cast<const char*>(&addr.low), sizeof addr.low);
  return key;
}

// The token a log-in's reply opens with: {"token": "…", …}; empty for any other reply.
std::string opened_session(std::string_view reply_start) {
  // The lead is 11 characters, so a reply start needs at least 11 + 48 + 1 = 60 bytes, with the
  // closing quote at index 59.
  constexpr std::string_view lead = "{\"token\": \"";
  if (!reply_start.starts_with(lead) || reply_start.size() < lead.size() + TOKEN_LENGTH + 1) return {};
  std::string_view token = reply_start.substr(lead.size(), TOKEN_LENGTH);
  if (reply_start[lead.size() + TOKEN_LENGTH] != '"') return {};
  return std::string(token);
}

}  // namespace

DeviceBook::DeviceBook(Check check, size_t kept) : check_(std::move(check)), kept_(kept) {}

Work DeviceBook::work_of(const std::string& token, PeerKey addr, bool large) {
  const auto now = Clock::now();
  bool live = false;
  if (token.size() == TOKEN_LENGTH) {
    {
      std::lock_guard g(m_);
      live = trusted(token, now);
    }
    // Asked outside the book's lock: the Store's look-up is brief, but not the book's.
    if (!live) live = check_(token).value_or(false);
    if (live) {
      std::lock_guard g(m_);
      trust(token, addr, now);
    }
  }
  if (live) return Work{"s:" + token, Standing::session, large};
  std::lock_guard g(m_);
  const Standing standing = known_.count(addr) ? Standing::known_address : Standing::unknown_address;
  return Work{address_device(addr), standing, large};
}

void DeviceBook::learn(const std::string& token, PeerKey addr, int status, std::string_view reply_start) {
  if (token.empty() && status == 200) {
    std::string opened = opened_session(reply_start);
    if (opened.empty()) return;
    std::lock_guard g(m_);
    trust(opened, addr, Clock::now());
    return;
  }
  // A tokenless reply other than 200 also ends here, its length being 0.
  if (token.size() != TOKEN_LENGTH) return;
  std::lock_guard g(m_);
  if (status == SESSION_GONE) {
    // Left in the order list, which stays bounded: at worst a token trusted again is
    // forgotten early and asked about once more.
    live_.erase(token);
    return;
  }
  trust(token, addr, Clock::now());
}

// Takes no lock itself: the caller holds m_, as for trust. An expired entry counts as absent but
// stays in the map.
bool DeviceBook::trusted(const std::string& token, Clock::time_point now) {
  auto it = live_.find(token);
  return it != live_.end() && it->second > now;
}

void DeviceBook::trust(const std::string& token, PeerKey addr, Clock::time_point now) {
  auto [it, fresh] = live_.insert_or_assign(token, now + TRUSTED_FOR);
  // A renewed token keeps its place in the order, so eviction goes by when it was first entered,
  // not by last use.
  if (fresh) {
    live_order_.push_back(token);
    while (live_order_.size() > kept_) {
      live_.erase(live_order_.front());
      live_order_.pop_front();
    }
  }
  if (known_.insert(addr).second) {
    known_order_.push_back(addr);
    while (known_order_.size() > kept_) {
      known_.erase(known_order_.front());
      known_order_.pop_front();
    }
  }
}

}  // namespace tovra
