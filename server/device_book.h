#pragma once
// Which device a request comes from, and its rank in the API threads' turns (see
// server/turns.h): the session its token names when that is live, else its address.
// Whether a token is live is asked of the Store only when its lock is free at that
// moment, and remembered for a while; what the Store answers a request teaches the
// book too. Addresses that carried a live session are remembered as known. Both are
// bounded, the oldest forgotten first, and only live sessions are kept, so a flood of
// made-up tokens or addresses fills neither.
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "server/admission.h"
#include "server/turns.h"

namespace tovra {

class DeviceBook {
 public:
  using Clock = std::chrono::steady_clock;
  // Whether a token names a live session; nullopt when that cannot be known without
  // waiting.
  using Check = std::function<std::optional<bool>(const std::string& token)>;

  // A token found live counts as one for this long before it is asked about again.
  static constexpr std::chrono::seconds TRUSTED_FOR{60};
  static constexpr size_t KEPT = 4096;  // tokens, and known addresses

  explicit DeviceBook(Check check, size_t kept = KEPT);

  // The device and rank of a request with this "x-token" value (empty: none) from `addr`.
  Work work_of(const std::string& token, PeerKey addr, bool large);
  // The Store answered a request of that token from `addr` with `status`: 401 means its
  // session is gone; anything else, that it is live. A request without a token that
  // opened a session (a log-in, whose reply begins with the new token: `reply_start`)
  // makes that session live and its address known.
  void learn(const std::string& token, PeerKey addr, int status, std::string_view reply_start = {});

 private:
  bool trusted(const std::string& token, Clock::time_point now);
  void trust(const std::string& token, PeerKey addr, Clock::time_point now);

  const Check check_;
  const size_t kept_;
  std::mutex m_;
  std::unordered_map<std::string, Clock::time_point> live_;  // token: trusted until
  std::deque<std::string> live_order_;                       // oldest first
  std::unordered_set<PeerKey, PeerKeyHash> known_;
  std::deque<PeerKey> known_order_;
};

}  // namespace tovra
