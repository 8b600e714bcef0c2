// The action table: every action's access level, as its handler enforces it.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "store/actions.h"
#include "common/json_text.h"
#include "tests/support/fixture.h"
#include "tests/support/unreachable_spooler.h"

namespace tovra::testing {
namespace {

// Checks the action table twice: first its rows against the list written out below, then the
// handlers by calling each action as callers with growing rights. The callers are one without a
// session, a device with a session only, a cashier and the owner, and each must be refused or let
// in as the row's access level says. A new action or a changed level therefore has to be entered
// in kExpected as well.
class ActionTable : public UnreachableSpoolerShopTest {};

// The switch has no default, so compilers can warn when a new access level is not handled. The "?"
// matches no expected name and makes the comparison fail.
const char* name_of(Access a) {
  switch (a) {
    case Access::none: return "none";
    case Access::session: return "session";
    case Access::staff: return "staff";
    case Access::owner: return "owner";
  }
  return "?";
}

// Written out on purpose rather than taken from the table, in case the table is wrong.
const std::map<std::string, std::string> kExpected = {
    {"login", "none"},           {"logout", "none"},         {"boot", "session"},
    {"signup", "none"},          {"email_save", "none"},     {"email_send", "none"},
    {"staff_save", "owner"},     {"staff_delete", "owner"},  {"pass_change", "owner"},
    {"settings_save", "owner"},  {"product_save", "owner"},  {"product_bulk", "owner"},
    {"product_star", "owner"},   {"product_order", "owner"}, {"product_delete", "owner"},
    {"product_soldout", "staff"}, {"photo_save", "owner"},   {"photo_delete", "owner"},
    {"receipt_save", "owner"},   {"receipts", "owner"},      {"receipt_void", "owner"},
    {"stock_set", "owner"},      {"sync", "session"},        {"sale_void", "owner"},
    {"z_status", "staff"},       {"z_close", "staff"},       {"kitchen", "session"},
    {"kitchen_done", "session"}, {"printers_save", "owner"}, {"report", "staff"},
    {"qr_poll", "session"},      {"qr_act", "session"},      {"qr_stats", "session"},
    {"qr_save", "none"},         {"print", "session"},       {"printers", "session"},
};

TEST(ActionRows, EveryActionOnceWithItsAccessAndOnlyPrintingOutsideTheTransaction) {
  std::set<std::string> seen;
  for (const Action& a : actions()) {
    const std::string name(a.name);
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
    // Stops the test here, because at() on the next line would throw for an unknown name.
    ASSERT_TRUE(kExpected.count(name)) << name << " is not an action";
    EXPECT_EQ(name_of(a.access), kExpected.at(name)) << name;
    // Printing waits for the spooler and a report reads in steps: both let the lock go.
    EXPECT_EQ(a.in_transaction, name != "print" && name != "printers" && name != "report") << name;
    // Pointers are compared, so the lookup must return the table's own row and not a copy.
    EXPECT_EQ(find_action(name), &a) << name;
  }
  // Each name was new and known, so equal sizes mean that no expected action is missing from the
  // table.
  EXPECT_EQ(seen.size(), kExpected.size());
  EXPECT_EQ(find_action("a_login"), nullptr);
  EXPECT_EQ(find_action(""), nullptr);
}

TEST_F(ActionTable, EveryHandlerChecksTheAccessOfItsRow) {
  const std::string no_pin = R"({"ok": false, "error": "PIN təsdiqlənmədi — yenidən daxil olun", "repin": true})";
  const std::string not_owner = R"({"ok": false, "error": "Bu bölmə yalnız sahib üçündür"})";
  // Only these two statuses count as refused access. Any other, such as 400 for a missing field,
  // means the request got past the check.
  const std::set<int> refused = {401, 403};
  for (const Action& a : actions()) {
    const std::string name(a.name);
    SCOPED_TRACE(name);
    // logout ends the session it is given, so it is called without one only.
    auto [anon, anon_r] = call(act(name), Headers{});
    if (a.access == Access::none) {
      EXPECT_FALSE(refused.count(anon)) << text(anon_r);
      // Open actions are not called with a session. For logout this matters, as it would end the
      // session that later rows use.
      continue;
    }
    EXPECT_EQ(anon, 401) << text(anon_r);
    EXPECT_EQ(anon_r.value("relogin", false), true) << text(anon_r);

    // The device has a session but no confirmed PIN, which is enough for session actions and gives
    // the PIN message for the higher levels.
    auto [dev, dev_r] = call(act(name), device());
    if (a.access == Access::session) {
      EXPECT_FALSE(refused.count(dev)) << text(dev_r);
      continue;
    }
    EXPECT_EQ(dev, 403) << text(dev_r);
    EXPECT_EQ(text(dev_r), no_pin);

    auto [cash, cash_r] = call(act(name), cashier());
    if (a.access == Access::staff) {
      EXPECT_FALSE(refused.count(cash)) << text(cash_r);
    } else {
      EXPECT_EQ(cash, 403) << text(cash_r);
      // The exact text matters: the PIN was accepted and only the role is missing, so the reply
      // must not ask for the PIN again.
      EXPECT_EQ(text(cash_r), not_owner);
    }
    // Reached for staff and owner actions alike, since an owner may do what a cashier may.
    auto [own, own_r] = call(act(name), owner());
    EXPECT_FALSE(refused.count(own)) << text(own_r);
  }
}

}  // namespace
}  // namespace tovra::testing
