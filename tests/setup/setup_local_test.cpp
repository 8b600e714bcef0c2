// The first local set-up from the set-up screen.
#include <gtest/gtest.h>

#include "common/api_error.h"
#include "common/hashing.h"
#include "common/text.h"
#include "platform/env.h"
#include "tests/setup/owner_fixture.h"

namespace tovra::testing {
namespace {

// Drives setup_local on a sandboxed store and reads the result back from the meta and staff
// tables, through the login reply and through configured(). The checks cover the values kept, how
// names, phone and PIN are cleaned or refused, and rollback when a write fails. refusal() turns
// the thrown ApiError into its text, and rows() shows whether anything was written. Tests that
// need a second shop point QX_TOVRA_DIR to a new directory before they build another Store.
class SetupLocal : public SandboxTest {
 protected:
  // Empty text means set-up went through, so a caller that expects a message then fails on the
  // comparison. Only ApiError is caught; a database error passes on to the test.
  std::string refusal(const std::string& biz, const std::string& owner, const std::string& phone,
                      const std::string& pass, const std::string& pin) {
    try {
      store().setup_local(biz, owner, phone, pass, pin);
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, 400);
      return e.what();
    }
    return "";
  }
  // A table name cannot be bound as an SQL parameter, so it is joined into the text. Callers pass
  // fixed names.
  std::int64_t rows(const char* table) {
    return store().one(std::string("SELECT COUNT(*) FROM ") + table).get<std::int64_t>();
  }
};

TEST_F(SetupLocal, StoresTheOwnerAccountAndOneOwnerRow) {
  // The phone is kept in one form: "050 123 45 67" loses its blanks and leading 0 and gets 994 in
  // front. The PIN "0123" shows that a leading zero counts, since the hash below is made from the
  // text.
  Json r = store().setup_local("Dönər Evi", "Əli Məmmədov", "050 123 45 67", "sirr123", "0123");
  EXPECT_EQ(text(r), R"({"biz": "Dönər Evi"})");

  Store& st = store();
  EXPECT_TRUE(st.configured());
  EXPECT_EQ(st.meta("phone"), "994501234567");
  EXPECT_EQ(st.meta("biz"), "Dönər Evi");
  EXPECT_EQ(st.meta("owner"), "Əli Məmmədov");
  std::string salt = st.meta("salt");
  // The salt differs from shop to shop, so only its form can be expected here.
  ASSERT_EQ(salt.size(), 16u);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(pass_ok("sirr123", st.meta("pass_hash")));

  auto staff = st.q("SELECT * FROM staff").fetchall();
  ASSERT_EQ(staff.size(), 1u);
  EXPECT_EQ(staff[0]["name"], "Əli Məmmədov");
  EXPECT_EQ(staff[0]["role"], "owner");
  // The expected hash has to be made with the salt just read, because the PIN hash depends on it.
  EXPECT_EQ(staff[0]["pin_hash"], pin_hash(salt, "0123"));
  EXPECT_EQ(staff[0]["active"], 1);
  // The owner's right to the settings comes from the role and not from this column: the login
  // reply lists an owner as "cs" true although 0 is stored.
  EXPECT_EQ(staff[0]["can_set"], 0);
  EXPECT_EQ(staff[0]["created_at"], "2025-03-10 09:03:07");
  EXPECT_EQ(rows("sessions"), 0) << "set-up opens no session";
}

TEST_F(SetupLocal, TwoShopsGetDifferentPinSalts) {
  store().setup_local("A", "", "0501234567", "sirr123", "1234");
  std::string first = store().meta("salt");
  TempDir other;
  // Set before the second Store is built so that it gets its own directory. On the first shop's
  // data setup_local would refuse because a shop exists already.
  tovra::platform::set_env("QX_TOVRA_DIR", other.str());
  Store second;
  // The same input as for the first shop, so a different salt cannot come from the name, phone,
  // password or PIN.
  second.setup_local("A", "", "0501234567", "sirr123", "1234");
  EXPECT_NE(second.meta("salt"), first);
}

TEST_F(SetupLocal, EmptyOwnerNameKeepsMetaEmptyAndNamesTheRowSahib) {
  store().setup_local("Dönər Evi", " \t ", "994501234567", "sirr123", "1234");
  EXPECT_EQ(store().meta("owner"), "");
  // The phone was set up as 994501234567 and is typed here as 0501234567; login must bring both to
  // the same form.
  Json login = {{"a", "login"}, {"phone", "0501234567"}, {"pass", "sirr123"}};
  auto [code, r] = store().api(login, {}, "10.0.0.9");
  ASSERT_EQ(code, 200) << text(r);
  EXPECT_EQ(r["acc"]["owner"], "");
  ASSERT_EQ(r["staff"].size(), 1u);
  EXPECT_EQ(r["staff"][0]["name"], "Sahib");
  EXPECT_EQ(r["staff"][0]["cs"], true);
}

TEST_F(SetupLocal, NamesAreTrimmedAtTheEndsOnlyAndCutByCharacters) {
  std::string biz80;
  for (int k = 0; k < 80; ++k) biz80 += "ə";  // two bytes each
  std::string owner60;
  for (int k = 0; k < 60; ++k) owner60 += "Ş";
  // Trimming comes before cutting. Cut first, two blanks and 80 letters would keep only 78 letters
  // after the trim; in the right order all 80 stay and "xyz" goes. The no-break space before the
  // owner name is trimmed as well. The limits count characters, as 80 bytes would hold only 40 of
  // these letters.
  Json r = store().setup_local("  " + biz80 + "xyz", "\u00a0" + owner60 + "ab ", "501234567",
                               "sirr123", "1234");
  EXPECT_EQ(r["biz"], biz80);
  EXPECT_EQ(store().meta("biz"), biz80);
  EXPECT_EQ(store().meta("owner"), owner60);
}

TEST_F(SetupLocal, InnerWhiteSpaceStaysAndOneCharacterIsEnough) {
  store().setup_local(" \tA  \n B ", "  Əli   Vəli ", "501234567", "sirr123", "1234");
  EXPECT_EQ(store().meta("biz"), "A  \n B");
  EXPECT_EQ(store().meta("owner"), "Əli   Vəli");

  TempDir other;
  // A store can be set up once, so the one-character name needs a fresh directory.
  tovra::platform::set_env("QX_TOVRA_DIR", other.str());
  Store second;
  EXPECT_EQ(second.setup_local("X", "", "501234567", "sirr123", "1234")["biz"], "X");
}

TEST_F(SetupLocal, RefusesInTheOrderOfItsRulesAndWritesNothing) {
  // Rows with several bad fields fix the order of the rules: the first breaks all four and gets
  // the name message, "5012345678" with "1" and "x" gets the phone message, and "12345" with "x"
  // the password message. The other rows break one rule each. The PIN must be four ASCII digits,
  // so Arabic-Indic digits are refused.
  struct Case {
    const char* biz;
    const char* phone;
    const char* pass;
    const char* pin;
    const char* message;
  } cases[] = {
      {" \u3000 ", "bad", "1", "x", "Obyektin adını yazın"},
      {"", "050 123 45 67", "sirr123", "1234", "Obyektin adını yazın"},
      {"Dönər", "5012345678", "1", "x", "Telefon nömrəsi səhvdir (məs. 050 123 45 67)"},
      {"Dönər", "", "sirr123", "1234", "Telefon nömrəsi səhvdir (məs. 050 123 45 67)"},
      {"Dönər", "0501234567", "12345", "x", "Şifrə ən azı 6 simvol olmalıdır"},
      // five characters in ten bytes are still five characters
      {"Dönər", "0501234567", "əəəəə", "1234", "Şifrə ən azı 6 simvol olmalıdır"},
      {"Dönər", "0501234567", "sirr123", "123", "Sahibin PIN-i 4 rəqəm olmalıdır"},
      {"Dönər", "0501234567", "sirr123", "12345", "Sahibin PIN-i 4 rəqəm olmalıdır"},
      {"Dönər", "0501234567", "sirr123", "12a4", "Sahibin PIN-i 4 rəqəm olmalıdır"},
      {"Dönər", "0501234567", "sirr123", " 123", "Sahibin PIN-i 4 rəqəm olmalıdır"},
      {"Dönər", "0501234567", "sirr123", "", "Sahibin PIN-i 4 rəqəm olmalıdır"},
      {"Dönər", "0501234567", "sirr123", "١٢٣٤", "Sahibin PIN-i 4 rəqəm olmalıdır"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(c.biz, "Əli", c.phone, c.pass, c.pin), c.message)
        << c.biz << " | " << c.phone << " | " << c.pass << " | " << c.pin;
  }
  // Counted once after all the cases on the same store: a single case that wrote something would
  // still show here.
  EXPECT_EQ(rows("meta"), 0);
  EXPECT_EQ(rows("staff"), 0);
  EXPECT_FALSE(store().configured());
}

TEST_F(SetupLocal, PasswordIsTakenAsTyped) {
  // Six characters only with the blanks around them: still accepted, and only the
  // password as typed logs in.
  store().setup_local("Dönər", "", "0501234567", " abcd ", "1234");
  EXPECT_TRUE(pass_ok(" abcd ", store().meta("pass_hash")));
  EXPECT_FALSE(pass_ok("abcd", store().meta("pass_hash")));
}

TEST_F(SetupLocal, SecondSetUpRefusesAndChangesNothing) {
  store().setup_local("Dönər Evi", "Əli", "0501234567", "sirr123", "1234");
  // The ORDER BY makes the two reads comparable row by row. The meta rows include the salt and the
  // password hash, so a silent change of either would show.
  auto before_meta = store().q("SELECT k, v FROM meta ORDER BY k").fetchall();
  auto before_staff = store().q("SELECT * FROM staff ORDER BY id").fetchall();

  // Every field is valid and differs from the first set-up, so only the existing shop can cause
  // the refusal, and any overwritten value would be noticed.
  EXPECT_EQ(refusal("Başqa", "Vəli", "0559876543", "başqa123", "9999"),
            "Bu kompüterdə obyekt artıq var");
  EXPECT_EQ(store().q("SELECT k, v FROM meta ORDER BY k").fetchall(), before_meta);
  EXPECT_EQ(store().q("SELECT * FROM staff ORDER BY id").fetchall(), before_staff);
}

TEST_F(SetupLocal, FormRulesComeBeforeTheConfiguredTest) {
  store().setup_local("Dönər Evi", "Əli", "0501234567", "sirr123", "1234");
  // Both rules are broken here, a two-digit PIN and an existing shop, and the answer must be the
  // one about the PIN.
  EXPECT_EQ(refusal("Başqa", "", "0501234567", "sirr123", "12"), "Sahibin PIN-i 4 rəqəm olmalıdır");
}

TEST_F(SetupLocal, ReplacesLeftoverStaffRows) {
  // With no meta keys the store still counts as not set up, although staff rows exist. Both old
  // rows must go, whatever their role.
  store().q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES ('Köhnə', 'kassir', 'x', 'y')");
  store().q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES ('Köhnə 2', 'owner', 'x', 'y')");
  store().setup_local("Dönər Evi", "Əli", "0501234567", "sirr123", "1234");
  auto staff = store().q("SELECT name FROM staff").fetchall();
  ASSERT_EQ(staff.size(), 1u);
  EXPECT_EQ(staff[0]["name"], "Əli");
}

TEST_F(SetupLocal, FailureInsideTheTransactionLeavesNothingBehind) {
  Store& st = store();
  st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES ('Köhnə', 'kassir', 'x', 'y')");
  // The owner row is the last write; failing there must undo the meta keys and the
  // deletion of the old rows before it.
  st.q("CREATE TRIGGER no_staff BEFORE INSERT ON staff BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  EXPECT_THROW(st.setup_local("Dönər Evi", "Əli", "0501234567", "sirr123", "1234"), SQLite::Exception);

  EXPECT_EQ(rows("meta"), 0);
  auto staff = st.q("SELECT name FROM staff").fetchall();
  ASSERT_EQ(staff.size(), 1u);
  // The old row was deleted before the failing insert, so finding it again proves the rollback.
  EXPECT_EQ(staff[0]["name"], "Köhnə");
  EXPECT_FALSE(st.configured());

  // Nothing is left open: once the cause is gone, set-up works on the same connection.
  st.q("DROP TRIGGER no_staff");
  EXPECT_EQ(st.setup_local("Dönər Evi", "Əli", "0501234567", "sirr123", "1234")["biz"], "Dönər Evi");
  EXPECT_TRUE(st.configured());
}

}  // namespace
}  // namespace tovra::testing
