#pragma once
// The test fixtures: a sandbox (a fresh data folder and a fixed, movable clock), and on it
// a shop (seeded owner and cashier, a logged-in device) with one call() into Store::api.
//
// A new test derives from ShopTest, or from SandboxTest when it needs no shop:
//   class MyTest : public tovra::testing::ShopTest {
//     ShopOptions options() const override { ShopOptions o; o.seed.biz = "Dadlı Künc"; return o; }
//   };
//   TEST_F(MyTest, Boots) { auto [code, r] = call(R"({"a": "boot"})", owner()); EXPECT_EQ(code, 200); }
// call() takes JSON text as a till sends it or a Json built in code (act("boot", fields));
// ok() is a call that must give status 200 and "ok": true. Rows are seeded with the
// tovra::seed functions (tests/seed/seed.h) on store().
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "store/store.h"
#include "tests/seed/seed.h"

namespace tovra::testing {

using seed::kCashierPin;
using seed::kOwnerPin;
using seed::kPassword;
using seed::kPhone;
using seed::kSalt;
using seed::ShopSeed;

// A fresh temporary folder, removed again at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Epoch seconds of a local time text ("2025-03-10 09:03:07").
double local_epoch(const std::string& time_text);

// A test with its own data folder (QX_TOVRA_DIR) and a fixed clock at
// "2025-03-10 09:03:07"; the Store is made on first use.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The Store on the sandbox folder, built with store_deps() on first use (later calls
  // give the same Store).
  Store& store();
  // What the Store is built with. A test whose Store needs its own (a spooler, a password
  // hasher, the hosted-edition fake) overrides this, so that whichever call first builds
  // the Store, make_shop() in SetUp included, builds it with them.
  virtual StoreDeps store_deps() { return {}; }
  // Opens the Store anew on the sandbox folder with `deps`, closing the one open first.
  void reopen(StoreDeps deps = {});
  void set_time(const std::string& time_text);
  void advance(double seconds) { clock_->advance(seconds); }

  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<Store> store_;
};

// What shop a ShopTest gets.
struct ShopOptions {
  ShopSeed seed{};
  // Made through the set-up screen's path (setup_local: the owner alone, a fresh salt)
  // instead of seeded rows.
  bool set_up_locally = false;
  // Made in SetUp; when false the test calls make_shop() itself.
  bool in_setup = true;
  // A device logged in through "login" when the shop is made; its token is `token`.
  bool log_in = true;
  // The address calls come from unless a call names one.
  std::string ip = "127.0.0.1";
  std::string user_agent = "test";
};

// One request: JSON text as a till sends it (parsed here, so duplicate keys behave as
// on the wire) or a Json built in code ({{"a", "boot"}}, act("boot", fields)).
class Request {
 public:
  Request(const char* json_text) : body_(Json::parse(json_text)) {}
  Request(const std::string& json_text) : body_(Json::parse(json_text)) {}
  Request(Json body) : body_(std::move(body)) {}
  Request(Json::initializer_list_t body) : body_(body) {}
  const Json& body() const { return body_; }

 private:
  Json body_;
};

// The staff of the catalogue and report shops, owner Aysel (PIN 1111) and cashier Murad
// (PIN 2222), on the account (phone, password, salt, shop name) of `account`.
ShopSeed aysel_and_murad(ShopSeed account);

class ShopTest : public SandboxTest {
 protected:
  virtual ShopOptions options() const { return {}; }
  void SetUp() override;

  // Makes the shop of options() (SetUp does it unless options().in_setup is false).
  void make_shop();
  // Logs a new device in with the shop's phone and password; its token (`token` stays).
  std::string login(const std::string& ip = "");

  // Headers of the logged-in device: the session alone, with the owner's or the
  // cashier's id and PIN; the same for another device's token.
  Headers device();
  Headers device(const std::string& t) const;
  Headers owner();
  Headers owner(const std::string& t) const;
  Headers cashier();
  // A device's headers with a staff member's id and PIN.
  static Headers as(Headers device, std::int64_t staff_id, const std::string& pin);

  // One Store::api call from options().ip, or from `ip`.
  std::pair<int, Json> call(const Request& request, const Headers& h, const std::string& ip = "");
  // A call that must give status 200 and "ok": true; its reply.
  Json ok(const Request& request, const Headers& h);
  Json ok(const Request& request) { return ok(request, owner()); }

  std::int64_t count(const std::string& sql);

  std::int64_t owner_id = 0;
  std::int64_t cashier_id = 0;  // 0 when the shop was set up locally
  std::string token;           // the device logged in when the shop was made

 private:
  // The token of the fixture's device, logging one in first when there is none.
  const std::string& session();
};

// The request of action `a` with the fields of `fields` after "a".
Json act(const std::string& a, const Json& fields = Json::object());

// Compact JSON text of a value in the project's form, for comparing against literals.
std::string text(const Json& v);

}  // namespace tovra::testing
