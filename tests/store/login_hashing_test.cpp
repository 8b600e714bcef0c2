// Password hashing of "login" and "pass_change" runs with the Store lock let go, and what
// it found is used only while the stored hash is still the one it checked.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "common/hashing.h"
#include "store/access.h"
#include "store/password_work.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

using namespace std::chrono_literals;

// PBKDF2 that counts its work and can hold the next checks that arrive until the test
// lets them go, so that the test sees what other requests can do meanwhile.
class GatedHasher final : public PasswordHasher {
 public:
  std::string hash(const std::string& pw) override {
    {
      std::lock_guard g(m_);
      ++hashes_;
    }
    return pbkdf2_hasher().hash(pw);
  }

  bool matches(const std::string& pw, const std::string& stored) override {
    {
      std::unique_lock lk(m_);
      ++checks_;
      if (to_hold_ > 0) {
        --to_hold_;
        ++waiting_;
        cv_.notify_all();
        // Bounded, so that a lock held around the hash fails the test instead of hanging it.
        cv_.wait_for(lk, 10s, [&] { return released_; });
        --waiting_;
      }
    }
    return pbkdf2_hasher().matches(pw, stored);
  }

  // Holds the next `n` checks.
  void hold(int n) {
    std::lock_guard g(m_);
    to_hold_ = n;
    released_ = false;
  }
  void release() {
    {
      std::lock_guard g(m_);
      released_ = true;
    }
    cv_.notify_all();
  }
  // Waits until `n` checks are held; false after 10 s.
  bool wait_until_held(int n) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 10s, [&] { return waiting_ >= n; });
  }
  int waiting() {
    std::lock_guard g(m_);
    return waiting_;
  }
  int checks() {
    std::lock_guard g(m_);
    return checks_;
  }
  int hashes() {
    std::lock_guard g(m_);
    return hashes_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int to_hold_ = 0, waiting_ = 0, checks_ = 0, hashes_ = 0;
  bool released_ = true;
};

// The shop made in SetUp logs the fixture's device in: one check.
class LoginHashing : public ShopTest {
 protected:
  StoreDeps store_deps() override {
    StoreDeps deps;
    deps.hasher = hasher_;
    return deps;
  }

  std::pair<int, Json> log_in(const std::string& pass, const std::string& ip) {
    return call(act("login", {{"phone", kPhone}, {"pass", pass}}), {}, ip);
  }
  std::future<std::pair<int, Json>> log_in_async(const std::string& pass, const std::string& ip) {
    return std::async(std::launch::async, [this, pass, ip] { return log_in(pass, ip); });
  }
  void seed_attempts(const std::string& ip, int n) {
    for (int k = 0; k < n; ++k)
      store().q("INSERT INTO attempts(ip, kind, ts) VALUES (?, 'login', ?)", {ip, epoch_seconds() - 10});
  }

  std::shared_ptr<GatedHasher> hasher_ = std::make_shared<GatedHasher>();
};

TEST_F(LoginHashing, OtherDevicesAreServedWhileALogInHashes) {
  const Headers till = owner();
  hasher_->hold(1);
  auto pending = log_in_async(kPassword, "10.0.0.7");
  ASSERT_TRUE(hasher_->wait_until_held(1));

  // A read and a write of another device both finish while the log-in is still hashing.
  EXPECT_EQ(call(R"({"a": "boot"})", till).first, 200);
  EXPECT_EQ(call(act("product_save", {{"p", {{"name", "Ayran"}}}}), till).first, 200);
  EXPECT_EQ(hasher_->waiting(), 1) << "the other requests waited for the hash";

  hasher_->release();
  auto [code, r] = pending.get();
  EXPECT_EQ(code, 200) << text(r);
  EXPECT_EQ(r["token"].get<std::string>().size(), 48u);
}

TEST_F(LoginHashing, APasswordChangedDuringTheHashDecidesTheLogIn) {
  const std::string fresh = "yeni-şifrə";
  struct Case {
    std::string sent;
    int code;
  } cases[] = {
      {kPassword, 400},  // checked right against the old hash, which is gone: refused
      {fresh, 200},      // checked wrong against the old hash, right against the new one
  };
  for (const Case& c : cases) {
    // Each case starts from the seeded password.
    store().set_meta("pass_hash", pass_hash(kPassword));
    const std::int64_t attempts = count("SELECT COUNT(*) FROM attempts");

    hasher_->hold(1);
    auto pending = log_in_async(c.sent, "10.0.0.8");
    ASSERT_TRUE(hasher_->wait_until_held(1));
    ASSERT_EQ(call(act("pass_change", {{"old", kPassword}, {"new", fresh}}), owner()).first, 200);
    hasher_->release();

    auto [code, r] = pending.get();
    EXPECT_EQ(code, c.code) << c.sent << " " << text(r);
    // The change kept only the changer's session; an admitted log-in adds its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), c.code == 200 ? 2 : 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM attempts"), attempts + (c.code == 200 ? 0 : 1));
    if (c.code != 200) {
      EXPECT_EQ(text(r), R"({"ok": false, "error": "Nömrə və ya şifrə səhvdir"})");
    }
  }
}

TEST_F(LoginHashing, WrongLogInsHashedTogetherAtTheLimitCountAsInTurn) {
  const std::string ip = "10.0.0.9";
  seed_attempts(ip, LOGIN_ATTEMPT_LIMIT - 1);
  hasher_->hold(5);
  std::vector<std::future<std::pair<int, Json>>> pending;
  for (int k = 0; k < 5; ++k) pending.push_back(log_in_async("wrong", ip));
  ASSERT_TRUE(hasher_->wait_until_held(5));
  hasher_->release();

  int wrong = 0, locked = 0;
  for (auto& p : pending) {
    auto [code, r] = p.get();
    EXPECT_EQ(code, 400);
    if (r["error"] == "Nömrə və ya şifrə səhvdir") ++wrong;
    if (r["error"] == "Çox səhv cəhd — 15 dəqiqə sonra yenə yoxlayın") ++locked;
  }
  // The first to write uses the last attempt; the others find the address locked out.
  EXPECT_EQ(wrong, 1);
  EXPECT_EQ(locked, 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attempts WHERE ip = '" + ip + "'"), LOGIN_ATTEMPT_LIMIT);
}

TEST_F(LoginHashing, EachLogInIsHashedAtMostOnce) {
  struct Case {
    const char* what;
    std::string phone, pass;
    int earlier_attempts;
    int code;
    int checks;
  } cases[] = {
      {"right password", kPhone, kPassword, 0, 200, 1},
      {"wrong password", kPhone, "wrong", 0, 400, 1},
      {"wrong phone", "055 999 99 99", kPassword, 0, 400, 0},
      {"address locked out", kPhone, kPassword, LOGIN_ATTEMPT_LIMIT, 400, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string ip = "10.1.0." + std::to_string(++n);
    seed_attempts(ip, c.earlier_attempts);
    const int before = hasher_->checks();
    auto [code, r] = call(act("login", {{"phone", c.phone}, {"pass", c.pass}}), {}, ip);
    EXPECT_EQ(code, c.code) << c.what << " " << text(r);
    EXPECT_EQ(hasher_->checks() - before, c.checks) << c.what;
  }
}

TEST_F(LoginHashing, PasswordChangeHashesOnlyWhatItWillStore) {
  const std::string token2 = login("10.0.0.3");
  struct Case {
    const char* what;
    Headers h;
    Json fields;
    int code;
    int checks, hashes;
  } cases[] = {
      {"no session", {}, {{"old", kPassword}, {"new", "yeni-şifrə"}}, 401, 0, 0},
      {"wrong PIN", as(device(token2), owner_id, "0000"), {{"old", kPassword}, {"new", "yeni-şifrə"}}, 403, 0, 0},
      {"wrong old password", owner(token2), {{"old", "wrong"}, {"new", "yeni-şifrə"}}, 400, 1, 0},
      {"short new password", owner(token2), {{"old", kPassword}, {"new", "12345"}}, 400, 1, 0},
      {"change", owner(token2), {{"old", kPassword}, {"new", "yeni-şifrə"}}, 200, 1, 1},
  };
  for (const Case& c : cases) {
    const int checks = hasher_->checks(), hashes = hasher_->hashes();
    auto [code, r] = call(act("pass_change", c.fields), c.h);
    EXPECT_EQ(code, c.code) << c.what << " " << text(r);
    EXPECT_EQ(hasher_->checks() - checks, c.checks) << c.what;
    EXPECT_EQ(hasher_->hashes() - hashes, c.hashes) << c.what;
  }
  EXPECT_TRUE(pass_ok("yeni-şifrə", store().meta("pass_hash")));
}

}  // namespace
}  // namespace tovra::testing
