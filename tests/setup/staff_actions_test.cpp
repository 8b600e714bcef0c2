// "staff_save" and "staff_delete" through the API entry.
#include <gtest/gtest.h>

#include "common/api_error.h"
#include "common/hashing.h"
#include "tests/setup/owner_fixture.h"

namespace tovra::testing {
namespace {

// Sends staff requests as JSON through the API entry, mostly with the owner's headers, then
// compares the reply with the staff rows read by SQL. The tests start with one active owner, whose
// PIN is 1234, so counts and list positions include that row. Saving both adds and edits: an id
// that is missing or false-like means a new member, any other id must name an active one. Deleting
// only clears the active flag, which frees the member's PIN and place but keeps the row.
class StaffSave : public OwnerTest {
 protected:
  // The reply's error text, expecting a refusal with status 400.
  std::string refusal(const std::string& request_json) {
    auto [code, r] = call(request_json, owner());
    EXPECT_EQ(code, 400) << text(r);
    // A reply without "error" gives empty text, so the caller's comparison fails instead of the
    // lookup throwing.
    return r.value("error", "");
  }
  // Reads the row whether or not the member is active, so it also works after a deletion.
  std::string hash_of(std::int64_t id) {
    return store().one("SELECT pin_hash FROM staff WHERE id = ?", {id}).get<std::string>();
  }
  // The same salt and PIN give the same hash, which lets tests compare stored hashes directly and
  // recognise one PIN held by two rows.
  std::string pin(const std::string& p) { return pin_hash(store().meta("salt"), p); }
};

TEST_F(StaffSave, AddsACashierAndRepliesWithTheStaffList) {
  // The raw string passes \t on as a JSON escape, so the server receives a real tab. The run of
  // blank, tab and blank shrinks to one blank and the ends are trimmed, whereas setup_local keeps
  // inner white space.
  auto [code, r] = call(R"({"a": "staff_save", "name": "  Aynur \t Həsənova ", "role": "kassir",
                            "pin": "5678", "cs": true})", owner());
  ASSERT_EQ(code, 200) << text(r);
  std::int64_t id = staff_id("Aynur Həsənova");
  // The whole text is compared, so key order and spacing belong to the expectation. "h" carries
  // the salted hash of the PIN, not the PIN.
  EXPECT_EQ(text(r), "{\"ok\": true, \"staff\": [{\"id\": " + std::to_string(owner_id) +
                         ", \"name\": \"Əli\", \"role\": \"owner\", \"h\": \"" + pin("1234") +
                         "\", \"cs\": true}, {\"id\": " + std::to_string(id) +
                         ", \"name\": \"Aynur Həsənova\", \"role\": \"kassir\", \"h\": \"" +
                         pin("5678") + "\", \"cs\": true}]}");
  auto row = store().q("SELECT * FROM staff WHERE id = ?", {id}).fetchone();
  EXPECT_EQ((*row)["active"], 1);
  EXPECT_EQ((*row)["can_set"], 1);
  EXPECT_EQ((*row)["created_at"], "2025-03-10 09:03:07");
}

TEST_F(StaffSave, OnlyAnOwnerWithTheRightPinGetsIn) {
  std::int64_t cashier = add_staff("Kassir", "kassir", "5678");
  // The bodies are bad on purpose: an empty name or an unreadable id would fail by itself, so a
  // 401 or 403 shows that access is checked before the fields.
  const std::string requests[] = {
      R"({"a": "staff_save", "name": "", "pin": "1"})",
      R"({"a": "staff_delete", "id": "nonsense"})",
      R"({"a": "pass_change", "old": "", "new": ""})",
      R"({"a": "settings_save", "biz": ""})",
  };
  for (const std::string& req : requests) {
    auto [c1, r1] = call(req, {});
    EXPECT_EQ(c1, 401) << req;
    EXPECT_EQ(text(r1), R"({"ok": false, "error": "Giriş lazımdır", "relogin": true})");
    // The session is good but 9999 is not the owner's PIN, so the reply asks for the PIN again
    // with "repin" and not for a new login.
    auto [c2, r2] = call(req, as(owner(), owner_id, "9999"));
    EXPECT_EQ(c2, 403) << req;
    EXPECT_EQ(text(r2), R"({"ok": false, "error": "PIN təsdiqlənmədi — yenidən daxil olun", "repin": true})");
    // The cashier's PIN is right, so this request gets past the PIN check and stops at the role;
    // neither flag is set.
    auto [c3, r3] = call(req, as(owner(), cashier, "5678"));
    EXPECT_EQ(c3, 403) << req;
    EXPECT_EQ(text(r3), R"({"ok": false, "error": "Bu bölmə yalnız sahib üçündür"})");
  }
}

TEST_F(StaffSave, NameIsCleanedAndNeedsTwoCharacters) {
  // One character is left after cleaning, which is too short. A missing name and null give the
  // same answer.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": "  A \n", "pin": "5678"})"), "İşçinin adını yazın");
  EXPECT_EQ(refusal(R"({"a": "staff_save", "pin": "5678"})"), "İşçinin adını yazın");
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": null, "pin": "5678"})"), "İşçinin adını yazın");
  // The name is checked before the PIN.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": "A", "pin": "1"})"), "İşçinin adını yazın");

  std::string long_name;
  // One letter over the limit of 60: the name is cut, not refused.
  for (int k = 0; k < 61; ++k) long_name += "Ş";
  Json req = {{"a", "staff_save"}, {"name", long_name}, {"pin", "5678"}};
  auto [code, r] = store().api(req, owner(), "10.0.0.2");
  ASSERT_EQ(code, 200) << text(r);
  // Each letter takes two bytes in UTF-8, so 60 characters are 120 bytes. Index 1 is the new
  // member, as the owner is listed first.
  EXPECT_EQ(r["staff"][1]["name"], long_name.substr(0, 60 * 2));
  // Shows that staff_id gives 0 for an unknown name, which gives the non-zero check after the
  // insert its meaning.
  EXPECT_EQ(staff_id("Ə b"), 0);
  add_staff("Ə b", "kassir", "4321");  // two letters and a blank: three characters
  EXPECT_NE(staff_id("Ə b"), 0);
}

TEST_F(StaffSave, RoleIsOwnerOnlyForTheExactText) {
  // The roles are raw JSON so that null and a number can be sent too. Anything but the exact text
  // "owner" is stored as "kassir" without an error, so a misspelt role never gives owner rights.
  struct Case {
    const char* role_json;
    const char* stored;
  } cases[] = {{"\"owner\"", "owner"}, {"\"Owner\"", "kassir"}, {"\" owner\"", "kassir"},
               {"\"sahib\"", "kassir"}, {"null", "kassir"},     {"1", "kassir"}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case needs its own name, for the lookup, and its own PIN, since a PIN in use is
    // refused. The PINs run from 2001 and stay clear of the owner's 1234.
    std::string name = "İşçi " + std::to_string(++n);
    auto [code, r] = call(std::string(R"({"a": "staff_save", "name": ")") + name + R"(", "pin": ")" +
                              std::to_string(2000 + n) + R"(", "role": )" + c.role_json + "}",
                          owner());
    ASSERT_EQ(code, 200) << text(r);
    EXPECT_EQ(store().one("SELECT role FROM staff WHERE name = ?", {name}), c.stored) << c.role_json;
  }
}

TEST_F(StaffSave, PinForms) {
  // pin_json goes into the request without further quoting, so numbers, null and true can be sent
  // as such. Four to six digits are accepted, and leading zeros count. The number 98765 is taken
  // like the text "98765", but 2345.0 is refused although its value is whole.
  struct Case {
    const char* pin_json;
    bool ok;
    const char* pin_text;
  } cases[] = {
      {"\"2345\"", true, "2345"},   {"\"23456\"", true, "23456"}, {"\"234567\"", true, "234567"},
      {"\"0007\"", true, "0007"},   {"98765", true, "98765"},     {"\"234\"", false, ""},
      {"\"2345678\"", false, ""},   {"\"23a5\"", false, ""},      {"\" 2345\"", false, ""},
      {"\"23 45\"", false, ""},     {"\"\"", false, ""},          {"null", false, ""},
      {"2345.0", false, ""},        {"true", false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh name per case lets the lookup below tell whether this very case added a row.
    std::string name = "Kassir " + std::to_string(++n);
    auto [code, r] = call(std::string(R"({"a": "staff_save", "name": ")") + name +
                              R"(", "pin": )" + c.pin_json + "}",
                          owner());
    if (c.ok) {
      ASSERT_EQ(code, 200) << c.pin_json << text(r);
      // Comparing with the hash of pin_text shows which digits were hashed: "0007" keeps its
      // zeros, and a number is hashed as its decimal text.
      EXPECT_EQ(hash_of(staff_id(name)), pin(c.pin_text)) << c.pin_json;
    } else {
      EXPECT_EQ(code, 400) << c.pin_json;
      EXPECT_EQ(r["error"], "PIN 4–6 rəqəm olmalıdır") << c.pin_json;
      EXPECT_EQ(staff_id(name), 0);
    }
  }
}

TEST_F(StaffSave, EditWithAnEmptyPinKeepsTheOldOne) {
  std::int64_t id = add_staff("Aynur", "kassir", "5678");
  // An empty PIN means "keep the old one" only on an edit; for a new member the same field is
  // refused.
  auto [code, r] = call(R"({"a": "staff_save", "id": )" + std::to_string(id) +
                            R"(, "name": "Aynur Q", "pin": ""})",
                        owner());
  ASSERT_EQ(code, 200) << text(r);
  EXPECT_EQ(hash_of(id), pin("5678"));
  EXPECT_EQ(store().one("SELECT name FROM staff WHERE id = ?", {id}), "Aynur Q");

  // Without a "pin" field at all, too; with a new one it changes.
  call(R"({"a": "staff_save", "id": )" + std::to_string(id) + R"(, "name": "Aynur"})", owner());
  EXPECT_EQ(hash_of(id), pin("5678"));
  call(R"({"a": "staff_save", "id": )" + std::to_string(id) + R"(, "name": "Aynur", "pin": "8765"})", owner());
  EXPECT_EQ(hash_of(id), pin("8765"));

  // A bad PIN on an edit still refuses.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "id": )" + std::to_string(id) + R"(, "name": "Aynur", "pin": "87"})"),
            "PIN 4–6 rəqəm olmalıdır");
}

TEST_F(StaffSave, ANewMemberNeedsAPin) {
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": "Aynur", "pin": ""})"), "PIN 4–6 rəqəm olmalıdır");
  // An id of 0 means a new member, so the missing PIN is refused here, while an edit would let it
  // pass.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": "Aynur", "id": 0})"), "PIN 4–6 rəqəm olmalıdır");
  // Only the owner's row is there, so the refused requests added nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), 1);
}

TEST_F(StaffSave, PinMustBeUniqueAmongActiveMembers) {
  std::int64_t aynur = add_staff("Aynur", "kassir", "5678");
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": "Vüqar", "pin": "5678"})"),
            "Bu PIN başqa işçidədir — başqa PIN seçin");
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": "Vüqar", "pin": "1234"})"),
            "Bu PIN başqa işçidədir — başqa PIN seçin") << "the owner's PIN is taken too";
  std::int64_t vuqar = add_staff("Vüqar", "kassir", "4444");
  // The PIN test applies to edits as well, and the refused edit must leave the old PIN in place.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "id": )" + std::to_string(vuqar) +
                    R"(, "name": "Vüqar", "pin": "5678"})"),
            "Bu PIN başqa işçidədir — başqa PIN seçin");
  EXPECT_EQ(hash_of(vuqar), pin("4444"));

  // A member may keep the own PIN.
  auto [c1, r1] = call(R"({"a": "staff_save", "id": )" + std::to_string(aynur) +
                           R"(, "name": "Aynur", "pin": "5678"})",
                       owner());
  EXPECT_EQ(c1, 200) << text(r1);

  // A deactivated member's PIN is free again.
  auto [c2, r2] = call(R"({"a": "staff_delete", "id": )" + std::to_string(aynur) + "}", owner());
  ASSERT_EQ(c2, 200) << text(r2);
  std::int64_t nigar = add_staff("Nigar", "kassir", "5678");
  EXPECT_NE(nigar, 0);
  // Two rows now hold the same hash, one of them inactive. The rule therefore covers active
  // members only, and a plain unique index on pin_hash would break it.
  EXPECT_EQ(hash_of(nigar), hash_of(aynur));
}

TEST_F(StaffSave, TheLastActiveOwnerCannotBeDemoted) {
  // No "pin" is sent, so the owner keeps 1234 and the headers from owner() still match after the
  // demotion.
  std::string demote_me = R"({"a": "staff_save", "id": )" + std::to_string(owner_id) +
                          R"(, "name": "Əli", "role": "kassir"})";
  EXPECT_EQ(refusal(demote_me), "Ən azı bir sahib qalmalıdır");
  EXPECT_EQ(store().one("SELECT role FROM staff WHERE id = ?", {owner_id}), "owner");

  // A deactivated owner does not count.
  std::int64_t gone = add_staff("Keçmiş sahib", "owner", "7777");
  call(R"({"a": "staff_delete", "id": )" + std::to_string(gone) + "}", owner());
  // The same request is refused again although a second owner row exists, because that row is
  // inactive.
  EXPECT_EQ(refusal(demote_me), "Ən azı bir sahib qalmalıdır");

  // With a second active owner the same request goes through, which shows that the count and not
  // the caller decided before.
  std::int64_t second = add_staff("Leyla", "owner", "2222");
  auto [code, r] = call(demote_me, owner());
  ASSERT_EQ(code, 200) << text(r);
  EXPECT_EQ(store().one("SELECT role FROM staff WHERE id = ?", {owner_id}), "kassir");

  // The demoted member is a cashier from the next request on.
  auto [c2, r2] = call(R"({"a": "settings_save", "footer": "x"})", owner());
  EXPECT_EQ(c2, 403);
  EXPECT_EQ(text(r2), R"({"ok": false, "error": "Bu bölmə yalnız sahib üçündür"})");
  // Now Leyla is the last owner.
  auto [c3, r3] = call(R"({"a": "staff_save", "id": )" + std::to_string(second) +
                           R"(, "name": "Leyla", "role": "kassir"})",
                       as(owner(), second, "2222"));
  EXPECT_EQ(c3, 400);
  EXPECT_EQ(r3["error"], "Ən azı bir sahib qalmalıdır");
}

TEST_F(StaffSave, AtMostTwentyActiveStaff) {
  // The owner takes one of the places, so k runs from 1 to 19 and makes 20 active members. The
  // PINs 1001 to 1019 differ from each other and from 1234.
  for (int k = 1; k < MAX_STAFF; ++k) add_staff("İşçi " + std::to_string(k), "kassir", std::to_string(1000 + k));
  ASSERT_EQ(count("SELECT COUNT(*) FROM staff WHERE active = 1"), 20);

  // The name and the PIN are fine and not in use, so only the limit can refuse.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "name": "Artıq", "pin": "9090"})"), "İşçi limiti: 20");
  EXPECT_EQ(staff_id("Artıq"), 0);

  // Editing still works at the limit.
  std::int64_t first = staff_id("İşçi 1");
  // An edit adds nobody, so the limit must not apply to it. Without a "pin" field the old PIN
  // stays.
  auto [c1, r1] = call(R"({"a": "staff_save", "id": )" + std::to_string(first) +
                           R"(, "name": "İşçi Bir", "cs": 1})",
                       owner());
  ASSERT_EQ(c1, 200) << text(r1);
  EXPECT_EQ(r1["staff"].size(), 20u);

  call(R"({"a": "staff_delete", "id": )" + std::to_string(first) + "}", owner());
  // The deletion leaves 19 active members, so one more fits. The table then holds 21 rows, which
  // shows that inactive ones do not count towards the limit.
  EXPECT_NE(add_staff("Artıq", "kassir", "9090"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff WHERE active = 1"), 20);
}

TEST_F(StaffSave, SettingsRightFollowsTheTruthRuleForCashiersOnly) {
  // Only the kind of value and its emptiness matter: false, null, zero, empty text, an empty list
  // and an empty object give 0, anything else gives 1. So the text "0" and the list [0] both grant
  // the right.
  struct Case {
    const char* cs_json;
    int stored;
  } cases[] = {{"true", 1},  {"1", 1},    {"\"0\"", 1}, {"\"yox\"", 1}, {"[0]", 1},
               {"{\"a\": 0}", 1}, {"false", 0}, {"0", 0},     {"0.0", 0},     {"\"\"", 0},
               {"null", 0},  {"[]", 0},   {"{}", 0}};
  // All cases edit this one member, so each save overwrites the value left by the case before.
  std::int64_t id = add_staff("Aynur", "kassir", "5678");
  for (const Case& c : cases) {
    auto [code, r] = call(R"({"a": "staff_save", "id": )" + std::to_string(id) +
                              R"(, "name": "Aynur", "cs": )" + c.cs_json + "}",
                          owner());
    ASSERT_EQ(code, 200) << text(r);
    EXPECT_EQ(store().one("SELECT can_set FROM staff WHERE id = ?", {id}), c.stored) << c.cs_json;
    EXPECT_EQ(r["staff"][1]["cs"], c.stored == 1) << c.cs_json;
  }
  // Saving again without "cs" takes the right away.
  call(R"({"a": "staff_save", "id": )" + std::to_string(id) + R"(, "name": "Aynur", "cs": true})", owner());
  // Unlike the PIN, a missing "cs" does not keep the old value, so an edit must send it each time
  // the right is to stay.
  auto [code, r] = call(R"({"a": "staff_save", "id": )" + std::to_string(id) + R"(, "name": "Aynur"})", owner());
  ASSERT_EQ(code, 200);
  EXPECT_EQ(r["staff"][1]["cs"], false);

  // An owner is stored with 0 and listed with true, whatever "cs" says.
  std::int64_t boss = add_staff("Leyla", "owner", "2222", true);
  EXPECT_EQ(store().one("SELECT can_set FROM staff WHERE id = ?", {boss}), 0);
  auto [c2, r2] = call(R"({"a": "staff_save", "id": )" + std::to_string(boss) +
                           R"(, "name": "Leyla", "role": "owner", "cs": false})",
                       owner());
  ASSERT_EQ(c2, 200);
  // Owners sort first, then by name byte-wise: "Leyla" before "Əli".
  EXPECT_EQ(r2["staff"][0]["name"], "Leyla");
  EXPECT_EQ(r2["staff"][0]["cs"], true);
}

TEST_F(StaffSave, OnlyActiveMembersCanBeEdited) {
  std::int64_t id = add_staff("Aynur", "kassir", "5678");
  call(R"({"a": "staff_delete", "id": )" + std::to_string(id) + "}", owner());
  // An inactive member is treated like an unknown one, so an edit cannot bring anyone back.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "id": )" + std::to_string(id) + R"(, "name": "Aynur"})"),
            "İşçi tapılmadı");
  // The name and PIN would do for a new member, but an unknown id is refused and not taken as a
  // request to add one.
  EXPECT_EQ(refusal(R"({"a": "staff_save", "id": 999, "name": "Kimsə", "pin": "9191"})"), "İşçi tapılmadı");
  EXPECT_EQ(store().one("SELECT active FROM staff WHERE id = ?", {id}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), 2);
}

TEST_F(StaffSave, IdForms) {
  std::int64_t id = add_staff("Aynur", "kassir", "5678");
  // A text of digits names the member; empty text and false mean a new one.
  auto [c1, r1] = call(R"({"a": "staff_save", "id": " )" + std::to_string(id) +
                           R"( ", "name": "Aynur Q"})",
                       owner());
  ASSERT_EQ(c1, 200) << text(r1);
  EXPECT_EQ(store().one("SELECT name FROM staff WHERE id = ?", {id}), "Aynur Q");
  auto [c2, r2] = call(R"({"a": "staff_save", "id": "", "name": "Yeni 1", "pin": "3001"})", owner());
  EXPECT_EQ(c2, 200) << text(r2);
  auto [c3, r3] = call(R"({"a": "staff_save", "id": false, "name": "Yeni 2", "pin": "3002"})", owner());
  EXPECT_EQ(c3, 200) << text(r3);
  // An empty list or object counts as no id as well, like every false-like value.
  auto [c4, r4] = call(R"({"a": "staff_save", "id": {}, "name": "Yeni 3", "pin": "3003"})", owner());
  EXPECT_EQ(c4, 200) << text(r4);
  auto [c5, r5] = call(R"({"a": "staff_save", "id": [], "name": "Yeni 4", "pin": "3004"})", owner());
  EXPECT_EQ(c5, 200) << text(r5);
  // The owner, Aynur and the four new members: none of the false-like ids was taken for an
  // existing row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), 6);
}

TEST_F(StaffSave, AnUnreadableIdFailsTheRequestAndChangesNothing) {
  // The text of two blanks is not empty, so it does not count as "no id" and fails as a number;
  // the filled list and object fail likewise.
  for (const char* id : {"\"abc\"", "\"1.5\"", "\"  \"", "[1]", "{\"k\": 1}"}) {
    // These ids raise a Failure out of the call instead of giving a 400 reply, so refusal() could
    // not be used here.
    EXPECT_THROW(call(std::string(R"({"a": "staff_save", "name": "Yeni", "pin": "3001", "id": )") + id + "}", owner()),
                 Failure)
        << id;
    EXPECT_THROW(call(std::string(R"({"a": "staff_delete", "id": )") + id + "}", owner()), Failure) << id;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff"), 1);
  // The connection is left usable: no transaction stays open.
  EXPECT_NE(add_staff("Yeni", "kassir", "3001"), 0);
}

class StaffDelete : public OwnerTest {};

TEST_F(StaffDelete, DeactivatesAndKeepsTheRow) {
  std::int64_t id = add_staff("Aynur", "kassir", "5678");
  // Read before the deletion so that the row left behind can be compared with it.
  std::string hash = store().one("SELECT pin_hash FROM staff WHERE id = ?", {id}).get<std::string>();
  auto [code, r] = call(R"({"a": "staff_delete", "id": )" + std::to_string(id) + "}", owner());
  ASSERT_EQ(code, 200);
  EXPECT_EQ(text(r), "{\"ok\": true, \"staff\": [{\"id\": " + std::to_string(owner_id) +
                         ", \"name\": \"Əli\", \"role\": \"owner\", \"h\": \"" +
                         pin_hash(store().meta("salt"), "1234") + "\", \"cs\": true}]}");
  auto row = store().q("SELECT name, pin_hash, active FROM staff WHERE id = ?", {id}).fetchone();
  ASSERT_TRUE(row);
  EXPECT_EQ(text(*row), "{\"name\": \"Aynur\", \"pin_hash\": \"" + hash + "\", \"active\": 0}");

  // The deactivated member's PIN no longer opens anything.
  std::int64_t boss = add_staff("Leyla", "owner", "2222");
  call(R"({"a": "staff_delete", "id": )" + std::to_string(boss) + "}", owner());
  auto [c3, r3] = call(R"({"a": "settings_save"})", as(owner(), boss, "2222"));
  EXPECT_EQ(c3, 403);
  EXPECT_EQ(r3["repin"], true);
}

TEST_F(StaffDelete, RefusesTheCallerAndAcceptsAnotherOwner) {
  auto [c1, r1] = call(R"({"a": "staff_delete", "id": )" + std::to_string(owner_id) + "}", owner());
  EXPECT_EQ(c1, 400);
  EXPECT_EQ(text(r1), R"({"ok": false, "error": "Özünüzü silə bilməzsiniz"})");
  // The own id as text is the own id too.
  auto [c2, r2] = call(R"({"a": "staff_delete", "id": ")" + std::to_string(owner_id) + "\"}", owner());
  EXPECT_EQ(c2, 400);
  EXPECT_EQ(r2["error"], "Özünüzü silə bilməzsiniz");

  std::int64_t boss = add_staff("Leyla", "owner", "2222");
  auto [c3, r3] = call(R"({"a": "staff_delete", "id": )" + std::to_string(boss) + "}", owner());
  ASSERT_EQ(c3, 200) << text(r3);
  EXPECT_EQ(r3["staff"].size(), 1u);
  EXPECT_EQ(store().one("SELECT active FROM staff WHERE id = ?", {boss}), 0);
}

TEST_F(StaffDelete, UnknownOrMissingIdChangesNothing) {
  add_staff("Aynur", "kassir", "5678");
  // The staff list from "boot" serves as the reference for the replies below.
  auto [c0, before] = call(R"({"a": "boot"})", owner());
  ASSERT_EQ(c0, 200);
  // An id that matches nobody and one that is missing or false-like are all answered with 200 and
  // the unchanged list, so repeating a deletion does no harm. An unreadable id such as "abc" fails
  // instead.
  for (const char* req : {R"({"a": "staff_delete", "id": 999})", R"({"a": "staff_delete"})",
                          R"({"a": "staff_delete", "id": null})", R"({"a": "staff_delete", "id": ""})",
                          R"({"a": "staff_delete", "id": []})", R"({"a": "staff_delete", "id": 0})"}) {
    auto [code, r] = call(req, owner());
    EXPECT_EQ(code, 200) << req;
    EXPECT_EQ(text(r), text(Json{{"ok", true}, {"staff", before["staff"]}})) << req;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM staff WHERE active = 1"), 2);
}

}  // namespace
}  // namespace tovra::testing
