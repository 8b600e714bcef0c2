// "pass_change" and "settings_save" through the API entry.
#include <gtest/gtest.h>

#include "common/hashing.h"
#include "tests/setup/owner_fixture.h"

namespace tovra::testing {
namespace {

class PassChange : public OwnerTest {};

TEST_F(PassChange, KeepsTheCallersSessionAndEndsEveryOther) {
  // Two more devices log in beside the fixture's own, so three sessions exist before the change
  // and the caller's must be told apart from the others.
  Headers phone = owner(login("10.0.0.3"));
  Headers tablet = owner(login("10.0.0.4"));
  auto [code, r] = call(R"({"a": "pass_change", "old": "sirr123", "new": "yeni-şifrə"})", owner());
  ASSERT_EQ(code, 200) << text(r);
  EXPECT_EQ(text(r), R"({"ok": true})");

  EXPECT_EQ(call(R"({"a": "boot"})", owner()).first, 200);
  for (const Headers& other : {phone, tablet}) {
    auto [c, e] = call(R"({"a": "boot"})", other);
    EXPECT_EQ(c, 401);
    EXPECT_EQ(text(e), R"({"ok": false, "error": "Giriş müddəti bitib — yenidən daxil olun", "relogin": true})");
  }
  // Counted before the logins below, since a successful one would add a session. One row means
  // that the other two were deleted, not merely refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1);

  // The phone is sent without the blanks it had at set-up, and still matches: with the new
  // password this same number logs in.
  auto [c_old, r_old] = call(R"({"a": "login", "phone": "0501234567", "pass": "sirr123"})", {}, "10.0.0.5");
  EXPECT_EQ(c_old, 400);
  EXPECT_EQ(r_old["error"], "Nömrə və ya şifrə səhvdir");
  auto [c_new, r_new] = call(R"({"a": "login", "phone": "0501234567", "pass": "yeni-şifrə"})", {}, "10.0.0.5");
  EXPECT_EQ(c_new, 200) << text(r_new);
}

TEST_F(PassChange, WrongOldPasswordRefusesWithoutAnAttemptRow) {
  std::string before = store().meta("pass_hash");
  Headers phone = owner(login("10.0.0.3"));
  // One character short, absent, null, and with a leading blank. The last shows that the old
  // password is compared as sent: trimmed, it would be the right one.
  for (const char* req : {R"({"a": "pass_change", "old": "sirr12", "new": "yeni-şifrə"})",
                          R"({"a": "pass_change", "new": "yeni-şifrə"})",
                          R"({"a": "pass_change", "old": null, "new": "yeni-şifrə"})",
                          R"({"a": "pass_change", "old": " sirr123", "new": "yeni-şifrə"})"}) {
    auto [code, r] = call(req, owner());
    EXPECT_EQ(code, 400) << req;
    EXPECT_EQ(text(r), R"({"ok": false, "error": "Köhnə şifrə səhvdir"})") << req;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM attempts"), 0);
  EXPECT_EQ(store().meta("pass_hash"), before);
  // A session from before the refusals, so a refusal that ended the other sessions would show
  // here.
  EXPECT_EQ(call(R"({"a": "boot"})", phone).first, 200) << "nobody was logged out";
}

TEST_F(PassChange, NewPasswordNeedsSixCharacters) {
  std::string before = store().meta("pass_hash");
  Headers phone = owner(login("10.0.0.3"));
  // The old password is right in each request, so only the new one can cause the refusal. "şşşşş"
  // is five characters but ten bytes in UTF-8: a length taken in bytes would let it through.
  for (const char* req : {R"({"a": "pass_change", "old": "sirr123", "new": "12345"})",
                          R"({"a": "pass_change", "old": "sirr123", "new": "şşşşş"})",
                          R"({"a": "pass_change", "old": "sirr123"})",
                          R"({"a": "pass_change", "old": "sirr123", "new": null})"}) {
    auto [code, r] = call(req, owner());
    EXPECT_EQ(code, 400) << req;
    EXPECT_EQ(r["error"], "Yeni şifrə ən azı 6 simvol olmalıdır") << req;
  }
  EXPECT_EQ(store().meta("pass_hash"), before);
  EXPECT_EQ(call(R"({"a": "boot"})", phone).first, 200);

  // Six characters exactly, blanks included as sent.
  auto [code, r] = call(R"({"a": "pass_change", "old": "sirr123", "new": " ab d "})", owner());
  ASSERT_EQ(code, 200) << text(r);
  // Trimmed, the password would be the four characters "ab d" and refused; the stored hash must
  // match it with its blanks.
  EXPECT_TRUE(pass_ok(" ab d ", store().meta("pass_hash")));
  // A new password alone changes the hash but not a reused salt, so only the leading 16 characters
  // are compared.
  EXPECT_NE(store().meta("pass_hash").substr(0, 16), before.substr(0, 16)) << "fresh salt";
}

class SettingsSave : public OwnerTest {
 protected:
  // Takes bare JSON members without braces: "stock": 1 is sent as {"a": "settings_save", "stock":
  // 1}. An empty string sends the action alone.
  std::pair<int, Json> save(const std::string& fields) {
    return call(R"({"a": "settings_save")" + (fields.empty() ? "" : ", " + fields) + "}", owner());
  }
};

TEST_F(SettingsSave, RepliesWithTheBootReply) {
  auto [code, r] = save(R"("biz": "  Dönər   Evi 2 ", "footer": "Sağ olun!", "stock": 1)");
  ASSERT_EQ(code, 200) << text(r);
  std::string keys;
  for (auto& el : r.items()) keys += el.key() + " ";
  // The keys are joined in reply order, so a moved key fails as well as a missing or an extra one.
  EXPECT_EQ(keys, "ok acc staff products now ");
  EXPECT_EQ(r["acc"]["biz"], "Dönər Evi 2");
  // The 1 that was sent comes back as true, and settings that were not sent appear with their
  // empty defaults. As text is compared, the key order counts too.
  EXPECT_EQ(text(r["acc"]["settings"]),
            R"({"stock": true, "footer": "Sağ olun!", "address": "", "cats": [], "kitchen": false, )"
            R"("stations": [], "couriers": []})");
  EXPECT_EQ(store().meta("biz"), "Dönər Evi 2");
  EXPECT_EQ(store().meta("settings"),
            R"({"stock": true, "footer": "Sağ olun!", "address": "", "cats": [], "kitchen": false, )"
            R"("stations": [], "couriers": []})");
}

TEST_F(SettingsSave, OnlyFooterKeepsEverythingElse) {
  // "kitchen" is stored second here but expected after "cats" below: a save rewrites the known
  // settings in a fixed order and puts unknown ones such as "qr" and "demo" after them, unchanged.
  store().save_settings(Json::parse(
      R"({"stock": true, "kitchen": true, "address": "Nizami küç. 5", "stations": [{"id": 1, "name": "Isti"}],
          "couriers": ["Rəşad"], "cats": ["Dönər"], "qr": {"x": 1}, "demo": 7})"));
  // In the raw literal \n reaches the JSON parser as an escape, so the footer ends in a real line
  // break, which the folding removes.
  auto [code, r] = save(R"("footer": "  Yenə   gəlin!\n")");
  ASSERT_EQ(code, 200) << text(r);
  EXPECT_EQ(store().meta("settings"),
            R"({"stock": true, "footer": "Yenə gəlin!", "address": "Nizami küç. 5", "cats": ["Dönər"], )"
            R"("kitchen": true, "stations": [{"id": 1, "name": "Isti"}], "couriers": ["Rəşad"], )"
            R"("qr": {"x": 1}, "demo": 7})");
  EXPECT_EQ(store().meta("biz"), "Dönər Evi");
}

TEST_F(SettingsSave, SwitchesFollowTheTruthRule) {
  // Text and lists count as true unless empty, whatever they hold: "0" and [0] switch on, while
  // the number 0, null and {} switch off.
  struct Case {
    const char* value;
    bool stored;
  } cases[] = {{"1", true},      {"\"x\"", true}, {"\"0\"", true}, {"true", true},  {"[0]", true},
               {"-0.5", true},   {"0", false},    {"0.0", false},  {"\"\"", false}, {"null", false},
               {"false", false}, {"[]", false},   {"{}", false}};
  for (const Case& c : cases) {
    for (const char* key : {"stock", "kitchen"}) {
      // Start from the opposite value, so that each case shows a change.
      Json st = store().settings();
      st[key] = !c.stored;
      store().save_settings(st);
      auto [code, r] = save(std::string("\"") + key + "\": " + c.value);
      ASSERT_EQ(code, 200) << text(r);
      EXPECT_EQ(store().settings()[key], c.stored) << key << " = " << c.value;
    }
  }
}

TEST_F(SettingsSave, AbsentSwitchesStayAsTheyAre) {
  save(R"("stock": true, "kitchen": "on")");
  // Neither switch is sent. That differs from sending null, which would store false.
  save(R"("address": "Bakı")");
  Json st = store().settings();
  EXPECT_EQ(st["stock"], true);
  EXPECT_EQ(st["kitchen"], true);
  EXPECT_EQ(st["address"], "Bakı");
}

TEST_F(SettingsSave, FooterAndAddressAreFoldedAndCutTo120) {
  std::string footer;
  for (int k = 0; k < 100; ++k) footer += "ə\t ";  // 200 characters and more before folding
  // Folding comes before the cut: 300 raw characters fold to 200, then 120 are kept. Cut first,
  // only 40 letters would remain. The limit counts characters, as the expected text is 180 bytes
  // long.
  auto [code, r] = call(Json{{"a", "settings_save"}, {"footer", footer}, {"address", footer}}.dump(), owner());
  ASSERT_EQ(code, 200) << text(r);
  std::string expected;
  for (int k = 0; k < 60; ++k) expected += "ə ";  // 120 characters; the cut may end in a blank
  EXPECT_EQ(store().settings()["footer"], expected);
  EXPECT_EQ(store().settings()["address"], expected);
}

TEST_F(SettingsSave, NullClearsATextAndAbsenceKeepsIt) {
  save(R"("footer": "Sağ olun", "address": "Bakı")");
  save(R"("footer": null)");
  Json st = store().settings();
  EXPECT_EQ(st["footer"], "");
  EXPECT_EQ(st["address"], "Bakı");
  // A number is accepted for a text and stored as its digits.
  save(R"("address": 12)");
  EXPECT_EQ(store().settings()["address"], "12");
}

TEST_F(SettingsSave, BusinessNameNeedsTwoCharactersAfterCleaning) {
  std::string before = store().meta("settings");
  // A null name is refused like an empty one; it does not fall back to the stored name as an
  // absent one does.
  for (const char* biz : {R"("biz": "X")", R"("biz": "  X  ")", R"("biz": "")", R"("biz": null)"}) {
    // The footer and the switch are valid by themselves, so a save made before the name check
    // would show in the stored settings.
    auto [code, r] = save(std::string(biz) + R"(, "footer": "dəyişməməli", "stock": true)");
    EXPECT_EQ(code, 400) << biz;
    EXPECT_EQ(text(r), R"({"ok": false, "error": "Obyektin adını yazın"})") << biz;
  }
  EXPECT_EQ(store().meta("biz"), "Dönər Evi");
  EXPECT_EQ(store().meta("settings"), before) << "a refusal saves nothing";

  std::string long_biz(90, 'a');
  // A name that is too long is cut to 80 characters, not refused.
  auto [code, r] = save("\"biz\": \"" + long_biz + "\"");
  ASSERT_EQ(code, 200) << text(r);
  EXPECT_EQ(store().meta("biz"), std::string(80, 'a'));
}

TEST_F(SettingsSave, StoredNameStandsInWhenBizIsAbsent) {
  // Set-up accepts a one-character name; the settings save then needs a better one.
  store().set_meta("biz", "X");
  // The request is refused although it leaves the name alone, because the stored one is held to
  // the same two-character minimum.
  auto [c1, r1] = save(R"("footer": "Sağ olun")");
  EXPECT_EQ(c1, 400);
  EXPECT_EQ(r1["error"], "Obyektin adını yazın");

  // A stored name with runs of blanks is folded when it stands in.
  store().set_meta("biz", "  Dönər   Evi ");
  auto [c2, r2] = save(R"("footer": "Sağ olun")");
  ASSERT_EQ(c2, 200) << text(r2);
  // The folded name is also written back, so saving only a footer can change the stored name.
  EXPECT_EQ(store().meta("biz"), "Dönər Evi");
}

}  // namespace
}  // namespace tovra::testing
