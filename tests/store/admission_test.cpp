// The dispatcher admits every caller at the level of the action's row, before the
// handler runs: a refused caller never reaches a handler's own work.
#include <gtest/gtest.h>

#include <set>

#include "common/api_error.h"
#include "common/hashing.h"
#include "common/json_text.h"
#include "store/actions.h"
#include "tests/support/fixture.h"
#include "tests/support/statement_log.h"
#include "tests/support/unreachable_spooler.h"

namespace tovra::testing {
namespace {

class Admission : public UnreachableSpoolerShopTest {};

// The headers a refused caller may send, from none at all to a cashier's right PIN.
enum class Shows { nothing, bad_token, session, wrong_pin, cashier, owner };

const char* const kLogin = R"({"ok": false, "error": "Giriş lazımdır", "relogin": true})";
const char* const kExpired = R"({"ok": false, "error": "Giriş müddəti bitib — yenidən daxil olun", "relogin": true})";
const char* const kRepin = R"({"ok": false, "error": "PIN təsdiqlənmədi — yenidən daxil olun", "repin": true})";
const char* const kNotOwner = R"({"ok": false, "error": "Bu bölmə yalnız sahib üçündür"})";

TEST_F(Admission, EachLevelAdmitsInTheOrderSessionPinRole) {
  const Headers bad_token = device(std::string(48, 'f'));
  const Headers wrong_pin = as(device(), owner_id, "9999");
  // A cashier with a wrong PIN is refused for the PIN, not for the role.
  const Headers cashier_wrong_pin = as(device(), cashier_id, "9999");
  // Without a session the staff headers are never looked at.
  const Headers owner_no_session = as(Headers{}, owner_id, kOwnerPin);
  struct Case {
    Access level;
    Headers h;
    const char* refusal;  // nullptr: admitted
    int status;
  } cases[] = {
      {Access::none, {}, nullptr, 0},
      {Access::none, bad_token, nullptr, 0},
      {Access::session, {}, kLogin, 401},
      {Access::session, owner_no_session, kLogin, 401},
      {Access::session, bad_token, kExpired, 401},
      {Access::session, device(), nullptr, 0},
      {Access::staff, owner_no_session, kLogin, 401},
      {Access::staff, device(), kRepin, 403},
      {Access::staff, wrong_pin, kRepin, 403},
      {Access::staff, cashier(), nullptr, 0},
      {Access::staff, owner(), nullptr, 0},
      {Access::owner, bad_token, kExpired, 401},
      {Access::owner, device(), kRepin, 403},
      {Access::owner, cashier_wrong_pin, kRepin, 403},
      {Access::owner, cashier(), kNotOwner, 403},
      {Access::owner, owner(), nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json_text(Json(c.h)) + " at level " + std::to_string(static_cast<int>(c.level)));
    if (c.refusal) {
      try {
        admit(store(), c.level, c.h, "10.0.0.9");
        ADD_FAILURE() << "admitted";
      } catch (const ApiError& e) {
        auto [status, body] = error_reply(e);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(json_text(body), c.refusal);
        EXPECT_TRUE(e.attempt.empty());  // a refused admission is no failed log-in
      }
      continue;
    }
    const std::string ip = "10.0.0.9";  // outlives `who`, which refers to it
    const Caller who = admit(store(), c.level, c.h, ip);
    EXPECT_EQ(&who.headers, &c.h);
    EXPECT_EQ(who.ip, "10.0.0.9");
    EXPECT_EQ(who.session, c.level == Access::none ? "" : sha256_hex(c.h.at("x-token")));
    const bool staff_level = c.level == Access::staff || c.level == Access::owner;
    ASSERT_EQ(who.staff.has_value(), staff_level);
    if (staff_level) {
      EXPECT_EQ(who.member().at("id"), std::stoll(c.h.at("x-staff")));
      EXPECT_TRUE(who.member().contains("pin_hash"));  // the whole row
    }
  }
}

TEST_F(Admission, ARefusedCallerOfAnyRowNeverReachesItsHandler) {
  // What admission reads; any other statement would be a handler's own work.
  const std::set<std::string> admission = {
      "BEGIN IMMEDIATE",
      "ROLLBACK",
      "SELECT 1 FROM sessions WHERE hash = ? AND expires > ?",
      "SELECT * FROM staff WHERE id = ? AND active = 1",
      "SELECT v FROM meta WHERE k = ?",
  };
  const Headers wrong_pin = as(device(), owner_id, "0000");
  const std::int64_t attempts_before = count("SELECT COUNT(*) FROM attempts");
  int refusals = 0;
  for (const Action& a : actions()) {
    const std::string name(a.name);
    struct Try {
      Headers h;
      const char* refusal;
    };
    std::vector<Try> tries;
    if (a.access != Access::none) {
      tries.push_back({Headers{}, kLogin});
      tries.push_back({device(std::string(48, 'e')), kExpired});
    }
    if (a.access == Access::staff || a.access == Access::owner) {
      tries.push_back({device(), kRepin});
      tries.push_back({wrong_pin, kRepin});
    }
    if (a.access == Access::owner) tries.push_back({cashier(), kNotOwner});
    for (const Try& t : tries) {
      SCOPED_TRACE(name + " with " + json_text(Json(t.h)));
      StatementLog log(store());
      // Fields that every handler would act on at once, were it reached.
      auto [status, body] = call(act(name, {{"id", 1}, {"data", "AAAA"}, {"sales", Json::array()}}), t.h);
      EXPECT_EQ(json_text(body), t.refusal);
      EXPECT_EQ(status, std::string(t.refusal) == kLogin || std::string(t.refusal) == kExpired ? 401 : 403);
      for (const std::string& sql : log.statements()) EXPECT_TRUE(admission.count(sql)) << sql;
      EXPECT_EQ(log.count("BEGIN IMMEDIATE"), a.in_transaction ? 1 : 0);
      ++refusals;
    }
  }
  // 36 rows: 30 ask for a session, 21 of those for a PIN, 17 of those for the owner.
  EXPECT_EQ(refusals, 30 * 2 + 21 * 2 + 17);
  EXPECT_EQ(spooler->reached, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM attempts"), attempts_before);
}

}  // namespace
}  // namespace tovra::testing
