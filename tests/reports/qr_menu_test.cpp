// The QR-menu screens: fixed answers on the shop's own server.
#include "common/json_text.h"
#include "tests/reports/report_fixture.h"

namespace tovra::testing {
namespace {

class QrMenu : public ReportTest {
 protected:
  // Reply status and JSON text.
  std::string answer(const std::string& request, const Headers& h) {
    auto [code, r] = call(request, h);
    return std::to_string(code) + " " + json_text(r);
  }
  std::string tables_state() {
    return json_text(
        store()
            .q("SELECT (SELECT COUNT(*) FROM meta), (SELECT group_concat(k || '=' || v) FROM meta), "
               "(SELECT COUNT(*) FROM sessions), (SELECT COUNT(*) FROM sales)")
            .fetchone()
            .value());
  }
};

TEST_F(QrMenu, AnswersWithFixedRepliesForASession) {
  const std::string before = tables_state();
  EXPECT_EQ(answer(R"({"a": "qr_poll"})", device()),
            R"(200 {"ok": true, "off": true, "new": [], "tables": []})");
  EXPECT_EQ(answer(R"({"a": "qr_act", "id": 5, "do": "accept", "table": "3"})", device()),
            R"(200 {"ok": true})");
  EXPECT_EQ(answer(R"({"a": "qr_poll", "since": "2025-03-10 09:00:00"})", device()),
            R"(200 {"ok": true, "off": true, "new": [], "tables": []})");
  // No rating yet: "r" is null, not 0.
  EXPECT_EQ(answer(R"({"a": "qr_stats"})", owner()),
            R"(200 {"ok": true, "days": [], "feedback": [], "avg": {"r": null, "n": 0}})");
  EXPECT_EQ(tables_state(), before);
}

TEST_F(QrMenu, NeedsASessionButNoPin) {
  for (const char* action : {"qr_poll", "qr_act", "qr_stats"}) {
    SCOPED_TRACE(action);
    std::string request = std::string(R"({"a": ")") + action + R"("})";
    EXPECT_EQ(answer(request, Headers{}), R"(401 {"ok": false, "error": "Giriş lazımdır", "relogin": true})");
    EXPECT_EQ(answer(request, Headers{{"x-token", std::string(48, 'a')}}),
              R"(401 {"ok": false, "error": "Giriş müddəti bitib — yenidən daxil olun", "relogin": true})");
    // A wrong PIN does not matter: only the device session is checked.
    EXPECT_EQ(answer(request, Headers{{"x-token", token}, {"x-staff", "1"}, {"x-pin", "0000"}}).substr(0, 3),
              "200");
  }
}

TEST_F(QrMenu, SavingIsAlwaysRefusedWithTheSiteAddress) {
  const std::string refusal = std::string(R"(400 {"ok": false, "error": "QR menyu saytda işləyir — onu )") +
                              TOVRA_SITE_WEB + R"(-dan quraşdırın"})";
  const std::string before = tables_state();
  // Without a session the same refusal, not a 401.
  EXPECT_EQ(answer(R"({"a": "qr_save", "on": true})", Headers{}), refusal);
  EXPECT_EQ(answer(R"({"a": "qr_save"})", owner()), refusal);
  EXPECT_EQ(tables_state(), before);
}

TEST_F(QrMenu, SiteAddressOfTheDefaultBuild) {
  // The default build names the hosted till's host and folder, without a scheme.
  if (std::string(TOVRA_SITE_API) != "https://tovra.velmora.az/kassa/api.php") GTEST_SKIP() << "other site";
  auto [code, r] = call(R"({"a": "qr_save"})", Headers{});
  EXPECT_EQ(r["error"], "QR menyu saytda işləyir — onu tovra.velmora.az/kassa-dan quraşdırın");
}

}  // namespace
}  // namespace tovra::testing
