// The web server's look at a session before a request runs: right, and never waiting
// for the Store lock.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "store/access.h"
#include "store/constants.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

class SessionLiveNow : public ShopTest {};

TEST_F(SessionLiveNow, TellsLiveSessionsFromOthers) {
  const std::string live = token;
  EXPECT_EQ(session_live_now(store(), live), true);
  EXPECT_EQ(session_live_now(store(), std::string(48, 'f')), false) << "no such session";
  // The token less its first character, 47 of its 48.
  EXPECT_EQ(session_live_now(store(), live.substr(1)), false) << "not a token's length";
  EXPECT_EQ(session_live_now(store(), ""), false);
  // One second past the session's span, with the token found live above, so only its age changes
  // the answer.
  advance(86400.0 * SESSION_DAYS + 1);
  EXPECT_EQ(session_live_now(store(), live), false) << "expired";
}

TEST_F(SessionLiveNow, DoesNotWaitWhileAnotherThreadHoldsTheLock) {
  const std::string live = token;
  std::promise<void> holding, release;
  std::thread holder([&] {
    std::lock_guard g(store().lock());
    holding.set_value();
    release.get_future().wait();
  });
  // The holder signals after taking the lock, so the look below surely meets it held.
  holding.get_future().wait();
  // Empty means undecided, not dead. A look that waited would hang here, as the holder is released
  // only afterwards.
  EXPECT_EQ(session_live_now(store(), live), std::nullopt);
  release.set_value();
  // Joining first ensures the lock is free for the last look.
  holder.join();
  EXPECT_EQ(session_live_now(store(), live), true);
}

}  // namespace
}  // namespace tovra::testing
