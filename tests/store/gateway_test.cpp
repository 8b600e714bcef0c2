// The API entry: dispatch, sessions, staff identity, attempt limit, log-in and boot.
#include <gtest/gtest.h>

#include "common/api_error.h"
#include "common/hashing.h"
#include "common/json_text.h"
#include "store/access.h"
#include "tests/support/fixture.h"
#include "tests/support/store_internals.h"

namespace tovra {
namespace {

// Each test makes the shop itself (some look at the Store before it); no device is logged
// in then, since these tests count sessions and log in themselves.
class ShopTest : public testing::ShopTest {
 protected:
  // The user agent set here is the one SessionRowsKeepOnlyTheTokenHash reads back from the session
  // row; a test that needs another address passes its own to login() or api().
  testing::ShopOptions options() const override {
    testing::ShopOptions o;
    o.in_setup = false;
    o.log_in = false;
    o.ip = "10.0.0.5";
    o.user_agent = "TestTill/1.0";
    return o;
  }
};
using testing::act;

// Keeps the object's own key order, so a comparison with a list checks the order of the fields in
// a reply as well as their presence.
std::vector<std::string> keys(const Json& o) {
  std::vector<std::string> out;
  for (auto& el : o.items()) out.push_back(el.key());
  return out;
}

// Counts over all addresses and kinds, so a test that uses several addresses must add them up.
long long attempts(Store& st) { return st.one("SELECT COUNT(*) FROM attempts").get<long long>(); }

// Every body here lacks a known action name: the key is absent, the value is no string, or the
// string matches no row. "LOGIN" shows that names are matched by case. The headers are empty, so a
// check of the session made first would answer 401 instead of 400.
TEST_F(ShopTest, UnknownOrMissingActionNeedsNoTokenAndIsStamped) {
  make_shop();
  for (const char* body : {R"({})", R"({"a": null})", R"({"a": ""})", R"({"a": 5})", R"({"a": false})",
                           R"({"a": "nope"})", R"({"a": ["login"]})", R"({"a": "_auth"})", R"({"a": "LOGIN"})"}) {
    // Without this the stamp left by the first body would satisfy the count for all the later
    // ones, since they share one address.
    testing::StoreInternals::forget_requests(store());
    auto [code, r] = store().api(Json::parse(body), {}, "10.1.1.1");
    EXPECT_EQ(code, 400) << body;
    EXPECT_EQ(json_text(r), R"({"ok": false, "error": "Naməlum əmr"})") << body;
    EXPECT_EQ(testing::StoreInternals::last_req(store()).count("10.1.1.1"), 1u) << body;
  }
}

TEST_F(ShopTest, StampRecordsTheClockForEveryRequest) {
  make_shop();
  // A quarter of a second makes the clock's reading fractional, so a stamp cut to whole seconds
  // would fail the comparison below. The boot request carries no token and is refused, yet it is
  // stamped.
  advance(0.25);
  store().api(Json{{"a", "boot"}}, {}, "10.9.9.9");
  EXPECT_DOUBLE_EQ(testing::StoreInternals::last_req(store()).at("10.9.9.9"), clock_->epoch());
}

// Two refusals are told apart: a token that is not 48 characters long counts as no log-in at all,
// while one of the right length without a live session row counts as expired. A logged-out token
// therefore reads the same as one that never existed.
TEST_F(ShopTest, SessionRefusals) {
  make_shop();
  std::string live = login();
  std::string logged_out = login();
  call(act("logout", {}), device(logged_out));
  std::string expiring = login();
  // The lookup takes rows with expires later than now, so a session whose end equals the present
  // second is already over. The row is found by the token's hash because the token itself is not
  // stored.
  store().q("UPDATE sessions SET expires = ? WHERE hash = ?", {now(), sha256_hex(expiring)});

  struct Case {
    std::string token;
    const char* error;
  } cases[] = {
      {"", "Giriş lazımdır"},
      {std::string(47, 'a'), "Giriş lazımdır"},
      {std::string(49, 'a'), "Giriş lazımdır"},
      {std::string(48, 'a'), "Giriş müddəti bitib — yenidən daxil olun"},
      {logged_out, "Giriş müddəti bitib — yenidən daxil olun"},
      {expiring, "Giriş müddəti bitib — yenidən daxil olun"},  // expires at this very second
  };
  for (const auto& c : cases) {
    auto [code, r] = call(act("boot", {}), device(c.token));
    EXPECT_EQ(code, 401) << c.token;
    EXPECT_EQ(json_text(r), std::string(R"({"ok": false, "error": ")") + c.error + R"(", "relogin": true})");
  }
  // The refusals above, and the log-out of another session, leave this one working.
  EXPECT_EQ(call(act("boot", {}), device(live)).first, 200);
  // One second before its end the session still works.
  store().q("UPDATE sessions SET expires = ? WHERE hash = ?", {*shift_time_text(now(), 1), sha256_hex(expiring)});
  EXPECT_EQ(call(act("boot", {}), device(expiring)).first, 200);
}

TEST_F(ShopTest, SessionRowsKeepOnlyTheTokenHash) {
  make_shop();
  std::string t = login("10.0.0.7");
  auto row = store().q("SELECT * FROM sessions").fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["hash"], sha256_hex(t));
  EXPECT_EQ((*row)["ua"], "TestTill/1.0");
  EXPECT_EQ((*row)["ip"], "10.0.0.7");
  EXPECT_EQ((*row)["created_at"], "2025-03-10 09:03:07");
  // 180 days after created_at: 21 days left in March, 30 + 31 + 30 + 31 + 31 for April to August,
  // and 6 in September.
  EXPECT_EQ((*row)["expires"], "2025-09-06 09:03:07");
  // A log-in leaves this column null, so code that reads it must allow for a session without a
  // value.
  EXPECT_TRUE((*row)["last"].is_null());
  // 48 lowercase hex digits carry 24 bytes. The length matters beyond this test: SessionRefusals
  // shows that a token of 47 or 49 characters is turned away as no log-in.
  EXPECT_EQ(t.size(), 48u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM sessions WHERE hash = ?", {t}), 0);
}

// The letter used takes two bytes in UTF-8, so 130 of them make 260 bytes and the 120 kept make
// 240. A cut by bytes at 120 would keep only 60 letters, and a cut at an odd byte would split one.
TEST_F(ShopTest, UserAgentIsCutTo120Characters) {
  make_shop();
  std::string ua;
  for (int k = 0; k < 130; ++k) ua += "ə";
  store().api(Json{{"a", "login"}, {"phone", testing::kPhone}, {"pass", testing::kPassword}}, {{"user-agent", ua}}, "1.1.1.1");
  EXPECT_EQ(store().one("SELECT ua FROM sessions"), ua.substr(0, 240));
}

// The staff id is read as a whole number, with spaces around it and a plus sign allowed but no
// decimal part. The PIN is compared as sent: a trailing space makes it wrong. An unknown id such
// as 999 gets the same refusal as a wrong PIN, so the reply does not tell which of the two failed.
TEST_F(ShopTest, StaffHeaderReadings) {
  make_shop();
  token = login();
  std::string oid = std::to_string(owner_id);
  struct Case {
    std::string staff;
    std::string pin;
    bool ok;
  } cases[] = {
      {oid, testing::kOwnerPin, true},
      {" " + oid + " ", testing::kOwnerPin, true},
      {"+" + oid, testing::kOwnerPin, true},
      {oid + ".0", testing::kOwnerPin, false},
      {"abc", testing::kOwnerPin, false},
      {"", testing::kOwnerPin, false},
      {oid, "", false},
      {oid, "9999", false},
      {oid, std::string(testing::kOwnerPin) + " ", false},
      {"999", testing::kOwnerPin, false},
  };
  for (const auto& c : cases) {
    Headers h{{"x-token", token}, {"x-staff", c.staff}, {"x-pin", c.pin}};
    std::lock_guard g(store().lock());
    if (c.ok) {
      EXPECT_EQ(staff_member(store(), h)["id"], owner_id) << c.staff;
    } else {
      try {
        staff_member(store(), h);
        ADD_FAILURE() << "accepted " << c.staff << "/" << c.pin;
      } catch (const ApiError& e) {
        EXPECT_EQ(e.code, 403);
        EXPECT_STREQ(e.what(), "PIN təsdiqlənmədi — yenidən daxil olun");
        // The repin mark sets this refusal apart from the session refusals, which carry relogin:
        // the session stands and only the PIN has to be given again.
        EXPECT_EQ(e.extra.dump(), R"({"repin":true})");
      }
    }
  }
  // A missing x-staff header and a deactivated member are refused the same way.
  store().q("UPDATE staff SET active = 0 WHERE id = ?", {owner_id});
  // The first set has the right PIN but names nobody. The second is the pair accepted above,
  // refused now because the staff lookup takes active members only.
  for (Headers h : {Headers{{"x-pin", testing::kOwnerPin}}, Headers{{"x-staff", oid}, {"x-pin", testing::kOwnerPin}}}) {
    EXPECT_THROW(staff_member(store(), h), ApiError);
  }
}

// The third argument of staff_member asks for the owner role. The same cashier passes without it
// and is refused with it, and a wrong PIN is reported before the role is looked at.
TEST_F(ShopTest, OwnerRequirementComesAfterThePin) {
  make_shop();
  Headers cashier = this->cashier();
  EXPECT_EQ(staff_member(store(), cashier)["name"], "Aysel");
  try {
    staff_member(store(), cashier, true);
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.code, 403);
    EXPECT_STREQ(e.what(), "Bu bölmə yalnız sahib üçündür");
    // No repin mark here: the PIN was right, and entering it again would not change the role.
    EXPECT_TRUE(e.extra.empty());
  }
  // Changes the local copy of the headers only. With both the PIN and the role wrong, the message
  // shows which check runs first.
  cashier["x-pin"] = "0000";
  try {
    staff_member(store(), cashier, true);
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_STREQ(e.what(), "PIN təsdiqlənmədi — yenidən daxil olun");
  }
  Row owner = staff_member(store(), this->owner(), true);
  // The row comes back with all its columns in table order, pin_hash included, so it must not be
  // put into a reply as it stands.
  EXPECT_EQ(keys(owner), (std::vector<std::string>{"id", "name", "role", "pin_hash", "active", "can_set", "created_at"}));
}

// The rule concerns the form of a PIN and needs no Store. Spaces are not trimmed, and the digits
// must be ASCII: the four Arabic-Indic digits in the list are refused although they are digits in
// Unicode. The code is 400, for bad input, where a PIN that fails to match a member gives 403.
TEST(PinRule, FourToSixAsciiDigits) {
  for (const char* ok : {"0000", "123456", "98765"}) EXPECT_NO_THROW(check_pin(ok)) << ok;
  for (const char* bad : {"123", "1234567", "12a4", " 1234", "1234 ", "", "١٢٣٤", "12.4"}) {
    try {
      check_pin(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const ApiError& e) {
      EXPECT_STREQ(e.what(), "PIN 4–6 rəqəm olmalıdır");
      EXPECT_EQ(e.code, 400);
    }
  }
}

TEST_F(ShopTest, AttemptLimitWindowEdgesAndPerIp) {
  Store& st = store();
  long long t = epoch_seconds();
  // Seven rows that count, one short of the limit of 8. The row added next is exactly 900 seconds
  // old and falls outside, since only a ts later than t - 900 counts, so the total stays 7. The
  // row at 899 seconds makes it 8, and reaching the limit is enough to refuse.
  for (int k = 0; k < 7; ++k) st.q("INSERT INTO attempts VALUES ('1.2.3.4', 'login', ?)", {t - 10});
  st.q("INSERT INTO attempts VALUES ('1.2.3.4', 'login', ?)", {t - 900});  // exactly 900 s old
  EXPECT_FALSE(too_many_attempts(st, "1.2.3.4", "login", 8, 900));
  st.q("INSERT INTO attempts VALUES ('1.2.3.4', 'login', ?)", {t - 899});
  EXPECT_TRUE(too_many_attempts(st, "1.2.3.4", "login", 8, 900));
  // The count is kept for one address and one kind together: changing either finds no rows.
  EXPECT_FALSE(too_many_attempts(st, "1.2.3.5", "login", 8, 900));
  EXPECT_FALSE(too_many_attempts(st, "1.2.3.4", "other", 8, 900));
}

TEST_F(ShopTest, FailedLoginsLockOutOneIpOnly) {
  make_shop();
  auto try_login = [&](const std::string& pass, const std::string& ip) {
    return store().api(Json{{"a", "login"}, {"phone", "+994 50 123 45 67"}, {"pass", pass}}, {}, ip);
  };
  // Seven failures stay below the limit of 8, so the right password still works afterwards. As
  // that success deletes no attempts, the next wrong one is the eighth, and from then on even the
  // right password is refused.
  for (int k = 0; k < 7; ++k) {
    auto [code, r] = try_login("wrong", "7.7.7.7");
    EXPECT_EQ(code, 400);
    EXPECT_EQ(json_text(r), R"({"ok": false, "error": "Nömrə və ya şifrə səhvdir"})");
  }
  EXPECT_EQ(attempts(store()), 7);
  EXPECT_EQ(try_login(testing::kPassword, "7.7.7.7").first, 200);  // a success clears nothing
  EXPECT_EQ(try_login("wrong", "7.7.7.7").first, 400);
  EXPECT_EQ(attempts(store()), 8);
  auto [code, r] = try_login(testing::kPassword, "7.7.7.7");
  EXPECT_EQ(code, 400);
  EXPECT_EQ(r["error"], "Çox səhv cəhd — 15 dəqiqə sonra yenə yoxlayın");
  EXPECT_EQ(attempts(store()), 8);  // the refusal itself is not recorded
  EXPECT_EQ(try_login(testing::kPassword, "7.7.7.8").first, 200);
  // All eight failures were recorded at the same clock reading, so they leave the 900-second
  // window together.
  advance(901);
  EXPECT_EQ(try_login(testing::kPassword, "7.7.7.7").first, 200);
}

TEST_F(ShopTest, LoginRefusalsAllLookTheSame) {
  // Before set-up every login is refused and counted.
  auto [c0, r0] = store().api(Json{{"a", "login"}, {"phone", testing::kPhone}, {"pass", testing::kPassword}}, {}, "1.1.1.1");
  EXPECT_EQ(c0, 400);
  EXPECT_EQ(r0["error"], "Nömrə və ya şifrə səhvdir");
  make_shop();
  // In order: a phone that is too short, a well-formed phone that is not the shop's, no password,
  // and a null password. Each is an ordinary refusal and not an exception.
  for (Json req : {Json{{"a", "login"}, {"phone", "12"}, {"pass", testing::kPassword}},
                   Json{{"a", "login"}, {"phone", "055 123 45 67"}, {"pass", testing::kPassword}},
                   Json{{"a", "login"}, {"phone", testing::kPhone}},
                   Json{{"a", "login"}, {"phone", testing::kPhone}, {"pass", nullptr}}}) {
    auto [code, r] = store().api(req, {}, "1.1.1.1");
    EXPECT_EQ(code, 400);
    // The failed attempt is recorded on the server's side and must not show in the reply.
    EXPECT_FALSE(r.contains("_attempt"));
  }
  // One refusal before set-up and four after it. Five stays below the limit of 8, so the lockout
  // does not take over from the refusal under test.
  EXPECT_EQ(attempts(store()), 5);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM sessions"), 0);
}

// Without spaces, brackets and hyphens, each spelling ends in the same nine digits, 501234567,
// preceded by 0, 994, +994 or nothing.
TEST_F(ShopTest, LoginAcceptsEveryPhoneSpelling) {
  make_shop();
  for (const char* phone : {"050 123 45 67", "0501234567", "994501234567", "+994501234567", "501234567",
                            "(050) 123-45-67"}) {
    auto [code, r] = store().api(Json{{"a", "login"}, {"phone", phone}, {"pass", testing::kPassword}}, {}, "1.1.1.1");
    EXPECT_EQ(code, 200) << phone;
  }
}

TEST_F(ShopTest, LoginAndBootReplies) {
  make_shop();
  // can_set 1 must come out as cs true, and the 2 given to Zaur below as cs false, so the column
  // is not simply tested for being non-zero. The inactive member must be missing from the reply.
  store().q("UPDATE staff SET can_set = 1 WHERE id = ?", {cashier_id});
  store().q("INSERT INTO staff(name, role, pin_hash, can_set, created_at) VALUES ('Zaur', 'kassir', 'h2', 2, ?)", {now()});
  store().q("INSERT INTO staff(name, role, pin_hash, active, created_at) VALUES ('Gone', 'kassir', 'h3', 0, ?)", {now()});
  store().q(
      "INSERT INTO products(id, name, price, cost, stock, pos, updated_at) VALUES "
      "(7, 'Dönər', 5, 2.5, 10, 1, ?), (3, 'Ayran', 1.2, 0, 0, 1, ?), (9, 'Old', 1, 0, 0, 0, ?)",
      {now(), now(), now()});
  // Product 9 has the lowest pos and would be a candidate for the head of the list, so its absence
  // shows that inactive products are left out.
  store().q("UPDATE products SET active = 0 WHERE id = 9");

  auto [code, r] = store().api(Json{{"a", "login"}, {"phone", testing::kPhone}, {"pass", testing::kPassword}},
                               {{"user-agent", "x"}}, "1.1.1.1");
  ASSERT_EQ(code, 200);
  EXPECT_EQ(keys(r), (std::vector<std::string>{"token", "ok", "acc", "staff", "products", "now"}));
  std::string oh = pin_hash(testing::kSalt, testing::kOwnerPin), ch = pin_hash(testing::kSalt, testing::kCashierPin);
  // Starts without the opening brace so that it serves both replies: the log-in reply is the boot
  // reply with the token put in front. Whole numbers stored for prices, costs and stock are
  // expected as 5.0 and 0.0, since the comparison is of the exact text.
  std::string expected_rest =
      R"("ok": true, "acc": {"id": 1, "biz": "Dönər Evi", "owner": "Elvin", "phone": "050 123 45 67", )"
      R"("salt": "00112233aabbccdd", "settings": {"stock": false, "footer": "Təşəkkür edirik!", "address": "", )"
      R"("cats": [], "kitchen": false, "stations": [], "couriers": []}, "demo": false, "max_products": 1000, )"
      R"("qr_slug": "", "qr_level": "off", "qr_only": false, "local": true}, "staff": [)"
      R"({"id": 1, "name": "Elvin", "role": "owner", "h": ")" + oh + R"(", "cs": true}, )"
      R"({"id": 2, "name": "Aysel", "role": "kassir", "h": ")" + ch + R"(", "cs": true}, )"
      R"({"id": 3, "name": "Zaur", "role": "kassir", "h": "h2", "cs": false}], "products": [)"
      R"({"id": 3, "name": "Ayran", "price": 1.2, "cost": 0.0, "cat": "", "bc": "", "unit": "ədəd", "stock": 0.0, )"
      R"("quick": 1, "ds": "", "ph": "", "ru": "", "en": "", "mn": 1, "so": 0}, )"
      R"({"id": 7, "name": "Dönər", "price": 5.0, "cost": 2.5, "cat": "", "bc": "", "unit": "ədəd", "stock": 10.0, )"
      R"("quick": 1, "ds": "", "ph": "", "ru": "", "en": "", "mn": 1, "so": 0}], "now": "2025-03-10 09:03:07"})";
  EXPECT_EQ(json_text(r), R"({"token": ")" + r["token"].get<std::string>() + R"(", )" + expected_rest);

  // The clock has not moved since the log-in, so the now field matches as well.
  auto [bc, b] = call(act("boot", {}), device(r["token"]));
  EXPECT_EQ(bc, 200);
  EXPECT_EQ(json_text(b), "{" + expected_rest);
}

// Owners lead although Aysel sorts before Elvin. Within a role the names go by their bytes: 'A' is
// 0x41, 'a' is 0x61 and 'Ö' begins with 0xC3, which puts aqil after Aysel and Ömər last.
TEST_F(ShopTest, StaffListPutsOwnersFirstThenBytewiseNames) {
  make_shop();
  store().q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES ('Zəhra', 'owner', 'x', ?), ('aqil', 'kassir', 'x', ?), ('Ömər', 'kassir', 'x', ?)",
            {now(), now(), now()});
  std::vector<std::string> names;
  // staff_list is called directly here and not through api, so the test holds the Store's lock
  // itself.
  std::lock_guard g(store().lock());
  for (auto& e : store().staff_list()) names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Elvin", "Zəhra", "Aysel", "aqil", "Ömər"}));
}

// With no shop made, the block still has the same 12 fields as in the log-in reply, and the unset
// ones read as empty strings instead of being absent or null.
TEST_F(ShopTest, AccountBlockBeforeSetUp) {
  std::lock_guard g(store().lock());
  Json a = store().pub_account();
  EXPECT_EQ(keys(a).size(), 12u);
  EXPECT_EQ(a["biz"], "");
  EXPECT_EQ(a["owner"], "");
  EXPECT_EQ(a["phone"], "");
  EXPECT_EQ(a["salt"], "");
}

TEST_F(ShopTest, LogoutEndsOnlyThePresentedSession) {
  make_shop();
  std::string a = login(), b = login();
  // Logging out succeeds with no token, a malformed one or an unknown one, and none of these
  // touches a live session. Only the last set of headers names one, and the two boots below show
  // that it alone has ended.
  for (Headers h : {Headers{}, Headers{{"x-token", "short"}}, Headers{{"x-token", std::string(48, 'f')}}, device(a)}) {
    auto [code, r] = call(act("logout", {}), h);
    EXPECT_EQ(code, 200);
    EXPECT_EQ(json_text(r), R"({"ok": true})");
  }
  EXPECT_EQ(call(act("boot", {}), device(a)).first, 401);
  EXPECT_EQ(call(act("boot", {}), device(b)).first, 200);
}

TEST_F(ShopTest, SignupAndEmailAlwaysRefuse) {
  make_shop();
  token = login();
  // Tried with and without a session: the same answer both times shows that these actions ask for
  // no log-in before refusing.
  for (Headers h : {Headers{}, device(token)}) {
    auto [c1, r1] = call(act("signup", {}), h);
    EXPECT_EQ(c1, 400);
    EXPECT_EQ(r1["error"],
              "Bu kompüter kassasıdır — hesab kompüterdəki Velmora Tovra proqramında bağlanıb. \"Daxil ol\" ilə "
              "sahibin nömrəsi və şifrəsi ilə girin.");
    for (const char* a : {"email_save", "email_send"}) {
      auto [c2, r2] = call(act(a, {}), h);
      EXPECT_EQ(c2, 400);
      EXPECT_EQ(json_text(r2),
                R"({"ok": false, "error": "Kompüter versiyasında e-poçt yoxdur — nüsxələr kompüterdə saxlanır"})");
    }
  }
}

TEST_F(ShopTest, DatabaseFailureInsideAnActionRollsBackAndPassesOn) {
  make_shop();
  // Break the product list so the log-in fails after it has written its session row.
  store().q("ALTER TABLE products RENAME COLUMN soldout TO sold_out");
  // The exception leaves api() as it is and is not turned into a reply, so the caller of api() has
  // to handle it.
  EXPECT_THROW(store().api(Json{{"a", "login"}, {"phone", testing::kPhone}, {"pass", testing::kPassword}}, {}, "1.1.1.1"),
               SQLite::Exception);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM sessions"), 0);
  // A database failure is not a failed log-in and must not count towards the lockout.
  EXPECT_EQ(attempts(store()), 0);
  // The connection is left without an open transaction.
  EXPECT_NO_THROW(store().q("BEGIN IMMEDIATE"));
  // Ends the transaction that the check itself opened; SQLite refuses a BEGIN inside a
  // transaction, so the check would have thrown had the failed action left one open.
  store().q("ROLLBACK");
}

}  // namespace
}  // namespace tovra
