// The API entry: every request of every device ends here.
#include "common/api_error.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "store/actions.h"
#include "store/password_work.h"

#include <atomic>
#include <optional>

namespace tovra {

namespace {

// Only a text names an action: a missing field or a false-like value give the empty
// name; any other value that is not text names nothing (nullopt).
std::optional<std::string> action_name(const Json& i) {
  const Json& a = field(i, "a");
  if (a.is_string()) return a.get<std::string>();
  if (!truthy(a)) return std::string();
  return std::nullopt;
}

}  // namespace

std::pair<int, Json> Store::api(const Json& i, const Headers& h, const std::string& ip) {
  struct UnderWay {
    std::atomic<int>& n;
    explicit UnderWay(std::atomic<int>& count) : n(count) { ++n; }
    ~UnderWay() { --n; }
  } under_way(requests_under_way_);
  const std::optional<std::string> name = action_name(i);
  {
    std::lock_guard g(lock_);
    last_req_[ip] = epoch_now();
  }

  // Looked up before any lock or session check: unknown actions need no token.
  const Action* action = name ? find_action(*name) : nullptr;
  if (!action) return {400, error_body("Naməlum əmr")};
  const Handler handler = action->handler;

  if (!action->in_transaction) {
    // The caller is admitted under the lock, which is let go before the handler runs;
    // nothing to roll back and no attempt to record.
    try {
      const Caller who = [&] {
        std::lock_guard g(lock_);
        return admit(*this, action->access, h, ip);
      }();
      return {200, (this->*handler)(i, who)};
    } catch (const ApiError& e) {
      return error_reply(e);
    }
  }

  PasswordWork work(hasher());
  if (action->prepare) {
    // Admitted under the lock and prepared without it. A caller refused here is refused
    // again, as always, inside the transaction below, which admits every caller anew:
    // the session or PIN may be gone by then.
    std::optional<Caller> early;
    try {
      std::lock_guard g(lock_);
      early.emplace(admit(*this, action->access, h, ip));
    } catch (const ApiError&) {
    }
    if (early) (this->*action->prepare)(i, *early, work);
  }

  ImmediateTransaction tx(*this);  // holds the lock; a failing BEGIN passes on at once
  try {
    Caller who = admit(*this, action->access, h, ip);
    who.work = &work;
    Json reply = (this->*handler)(i, who);
    tx.commit();
    return {200, std::move(reply)};
  } catch (...) {
    // Roll back first, whatever failed; a failing rollback replaces the first failure.
    tx.rollback();
    try {
      throw;
    } catch (const ApiError& e) {
      if (!e.attempt.empty()) {
        // No transaction is open now, so the attempt outlives the refused action.
        record_attempt(*this, ip, e.attempt);
      }
      return error_reply(e);
    }
  }
}

}  // namespace tovra
