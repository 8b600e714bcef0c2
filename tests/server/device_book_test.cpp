// Which device a request comes from and its rank: a live session by its token, else its
// address; the Store asked only when it answers at once, and what it answered remembered.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "server/device_book.h"

namespace tovra {
namespace {

// Tokens in these tests are 48 characters, so the table's kLive.substr(2) is 46 and names no entry
// in the store's map either.
const std::string kLive(48, 'a');
const std::string kDead(48, 'd');
const std::string kOther(48, 'b');

// The Store as the book sees it: which tokens are live, whether its lock is free, and
// how often it was asked.
struct FakeStore {
  // kDead is left out on purpose: asked about it, the store answers false, which differs from
  // giving no answer.
  std::map<std::string, bool> live{{kLive, true}, {kOther, true}};
  bool busy = false;
  int asked = 0;
  DeviceBook::Check check() {
    // The closure keeps a pointer to this store, so the store must outlive the book; each test
    // declares it first. A busy store still counts the question, then returns nullopt. Testing
    // count first keeps live[t] from inserting unknown tokens.
    return [this](const std::string& t) -> std::optional<bool> {
      ++asked;
      if (busy) return std::nullopt;
      return live.count(t) && live[t];
    };
  }
};

const PeerKey kTill = PeerKey::v4(0x0a000002);
const PeerKey kStranger = PeerKey::v4(0x0a000063);

TEST(DeviceBookTest, RanksByTheSessionItsTokenNamesElseByItsAddress) {
  struct Case {
    const char* what;
    std::string token;
    bool busy;
    Standing standing;
    bool by_token;
  };
  const Case cases[] = {
      {"a live session", kLive, false, Standing::session, true},
      {"no token", "", false, Standing::unknown_address, false},
      {"a token of no live session", kDead, false, Standing::unknown_address, false},
      {"not a token's length", kLive.substr(2), false, Standing::unknown_address, false},
      {"the Store busy: its address", kOther, true, Standing::unknown_address, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store and book for each row: the first row's live session would otherwise leave
    // kStranger known, and the later rows expect an unknown address.
    FakeStore store;
    store.busy = c.busy;
    DeviceBook book(store.check());
    Work w = book.work_of(c.token, kStranger, false);
    EXPECT_EQ(w.standing, c.standing);
    // Both sides are booleans, so rows ranked by address also prove that the device is not "s:"
    // plus the token, even when the token is empty.
    EXPECT_EQ(w.device == "s:" + c.token, c.by_token);
    EXPECT_EQ(book.work_of("", kStranger, false).device, book.work_of(kDead, kStranger, false).device)
        << "without a live session, a device is its address";
  }
}

TEST(DeviceBookTest, ALiveSessionIsRememberedAndItsAddressKnown) {
  FakeStore store;
  DeviceBook book(store.check());
  EXPECT_EQ(book.work_of("", kTill, false).standing, Standing::unknown_address);
  EXPECT_EQ(book.work_of(kLive, kTill, false).standing, Standing::session);
  // From here a question to the store would bring no answer, so a session standing can only come
  // from what the book remembers.
  store.busy = true;
  const int asked = store.asked;
  EXPECT_EQ(book.work_of(kLive, kTill, true).standing, Standing::session) << "trusted while the Store is busy";
  EXPECT_EQ(store.asked, asked) << "not asked again";
  EXPECT_TRUE(book.work_of(kLive, kTill, true).large);
  // Logged out, the till logs in again: ahead of strangers.
  EXPECT_EQ(book.work_of("", kTill, false).standing, Standing::known_address);
  EXPECT_EQ(book.work_of("", kStranger, false).standing, Standing::unknown_address);
}

TEST(DeviceBookTest, LearnsFromWhatTheStoreAnswered) {
  FakeStore store;
  store.busy = true;
  DeviceBook book(store.check());
  // No answer ranks the request by its address. The 200 learned next supplies what the store could
  // not say, for the token and for kTill.
  EXPECT_EQ(book.work_of(kOther, kTill, false).standing, Standing::unknown_address);
  book.learn(kOther, kTill, 200);
  EXPECT_EQ(book.work_of(kOther, kTill, false).standing, Standing::session);
  EXPECT_EQ(book.work_of("", kTill, false).standing, Standing::known_address);
  // A 401 drops the session but not the address, so the same request falls to known_address, not
  // to unknown_address.
  book.learn(kOther, kTill, 401);
  EXPECT_EQ(book.work_of(kOther, kTill, false).standing, Standing::known_address) << "its session is gone";
  book.learn("", kStranger, 200);
  // This 200 carries a token, but behind another key. It must not count as a log-in, unlike a
  // reply that begins with the token.
  book.learn("", kStranger, 200, R"({"ok": true, "token": ")" + kLive + "\"");
  EXPECT_EQ(book.work_of("", kStranger, false).standing, Standing::unknown_address)
      << "an answer without a token that opened no session teaches nothing";
}

TEST(DeviceBookTest, ALogInsReplyMakesItsNewSessionLiveAndItsAddressKnown) {
  FakeStore store;
  store.busy = true;
  DeviceBook book(store.check());
  const std::string opened(48, 'c');
  // The same opening bytes as a successful log-in, so the status alone keeps this token from
  // becoming live.
  book.learn("", kStranger, 400, R"({"token": ")" + opened + "\"");
  EXPECT_EQ(book.work_of(opened, kStranger, false).standing, Standing::unknown_address) << "a refused log-in";
  const int asked = store.asked;
  // The reply is cut to 64 bytes: 11 before the token, 48 of token and its closing quote make 60,
  // so the token is whole although the JSON is not.
  book.learn("", kStranger, 200, (R"({"token": ")" + opened + R"(", "biz": "Dadlı Büfə", "staff": [)").substr(0, 64));
  EXPECT_EQ(book.work_of(opened, kStranger, false).standing, Standing::session);
  EXPECT_EQ(book.work_of("", kStranger, false).standing, Standing::known_address);
  EXPECT_EQ(store.asked, asked) << "trusted without asking the Store";
}

TEST(DeviceBookTest, KeepsABoundedNumberOfSessionsAndAddresses) {
  FakeStore store;
  DeviceBook book(store.check(), 2);
  // With room for 2, learning 1, 2 and 3 pushes out the first of each kind. The tokens are 47 x's
  // and a digit, again 48 characters.
  for (uint32_t k = 1; k <= 3; ++k) book.learn(std::string(47, 'x') + char('0' + k), PeerKey::v4(k), 200);
  store.busy = true;
  // Address 9 was never learned, so the rank here depends on the token alone.
  EXPECT_EQ(book.work_of(std::string(47, 'x') + '1', PeerKey::v4(9), false).standing, Standing::unknown_address)
      << "the oldest session was forgotten";
  EXPECT_EQ(book.work_of(std::string(47, 'x') + '3', PeerKey::v4(9), false).standing, Standing::session);
  EXPECT_EQ(book.work_of("", PeerKey::v4(1), false).standing, Standing::unknown_address);
  EXPECT_EQ(book.work_of("", PeerKey::v4(3), false).standing, Standing::known_address);
}

}  // namespace
}  // namespace tovra
