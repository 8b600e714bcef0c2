// End to end through the headless harness: link from its control channel, sell through
// HTTP, push to the fake hosted edition, pull a sale made there back.
#include <gtest/gtest.h>

#include <filesystem>

#include "bench/till_client.h"
#include "common/hashing.h"
#include "tests/support/fixture.h"
#include "tests/support/hosted_shop.h"

namespace tovra::testing {
namespace {

// Starts the serve program as a process of its own and drives it from two sides, with JSON
// requests on its control channel and HTTP calls on its port, while a loopback fake answers as the
// hosted edition. SetUp prepares the account that a link will fetch; ask() talks to the control
// channel and api() to the HTTP side. The tests follow sales and errors through both, and the
// database is opened directly only after the process has stopped.
constexpr const char* kAccountSalt = "a1b2c3d4e5f60718";

class HarnessTest : public ::testing::Test {
 protected:
  // The PIN hash is made with the same salt the account carries, so PIN 1234 works for staff
  // member 7 once the link has taken both over.
  void SetUp() override {
    data = (dir.path() / "data").string();
    hosted.set_login(Json{{"acc", {{"biz", "Dönər Evi"}, {"owner", "Elvin"}, {"salt", kAccountSalt}}},
                          {"staff", {{{"id", 7}, {"name", "Elvin"}, {"role", "owner"},
                                      {"h", pin_hash(kAccountSalt, "1234")}}}},
                          {"products", {{{"id", 101}, {"name", "Dönər"}, {"price", 4.5}},
                                        {{"id", 102}, {"name", "Ayran"}, {"price", "1.2"}}}}});
  }
  // Numbers the requests from 1 and checks that the answer carries the same number. Tests compare
  // whole answers with "id":1, "id":2 and so on, so an extra ask() in between shifts those texts.
  Json ask(Json req) {
    req["id"] = ++next_id;
    Json a = serve.request(req);
    EXPECT_EQ(a["id"], next_id) << a.dump();
    return a;
  }
  // The last argument of parse turns exceptions off: a body that is not JSON comes back as a
  // discarded value.
  Json api(const Json& body, const std::string& token = "") {
    till::Reply r = till::post_api(serve.port(), body.dump(), token);
    EXPECT_EQ(r.status, 200) << r.body;
    return Json::parse(r.body, nullptr, false);
  }

  TempDir dir;
  std::string data;
  FakeSite site;
  HostedShop hosted{site};
  // Has to stay below dir and site, because members are initialised in order of declaration and
  // the arguments use both. The path is spelled out again since data is not filled until SetUp
  // runs.
  till::ServeProcess serve{TOVRA_SERVE_BIN, (dir.path() / "data").string(), {"--control", "--site", site.url()}};
  int next_id = 0;
};

TEST_F(HarnessTest, LinkSellPushAndPullBackThroughTheControlChannel) {
  serve.start();
  Json linked = ask(Json{{"do", "link"}, {"phone", "050 123 45 67"}, {"pass", "sirr-123"}, {"import", true}});
  EXPECT_EQ(linked.dump(), R"({"id":1,"ok":true,"result":{"biz":"Dönər Evi","staff":1,"products":2}})");

  // A till logs in with the account's password and sells one Dönər.
  Json login = api(Json{{"a", "login"}, {"phone", "0501234567"}, {"pass", "sirr-123"}});
  ASSERT_EQ(login["ok"], true) << login.dump();
  std::string token = login["token"];
  Json sold = api(Json{{"a", "sync"},
                       {"sales", {{{"id", "till000000000001"}, {"at", now()}, {"m", "kart"},
                                   {"items", {{{"p", 101}, {"q", 2}, {"pr", 4.5}}}}}}}},
                  token);
  ASSERT_EQ(sold["done"], Json::array({"till000000000001"})) << sold.dump();
  // The sale counts as pending until the push below hands it over, after which the count is 0.
  EXPECT_EQ(ask(Json{{"do", "pending"}})["result"], 1);

  Json pushed = ask(Json{{"do", "push"}, {"ver", "1.0.0"}});
  EXPECT_EQ(pushed["result"], 1) << pushed.dump();
  EXPECT_EQ(ask(Json{{"do", "pending"}})["result"], 0);
  auto first = site.calls("pc_push").at(0);
  EXPECT_EQ(first.header("X-Token"), "cloud-token-1");
  EXPECT_EQ(first.json["ver"], "1.0.0");
  EXPECT_EQ(first.json["full"], true);  // the first cycle after a link sends the catalogue
  EXPECT_EQ(first.json["sales"][0]["items"][0]["p"], 101);
  EXPECT_EQ(hosted.sales(), (std::map<std::string, std::string>{{"till000000000001", "ok"}}));

  // A sale made on the hosted edition comes back with the next exchange; the owner voids
  // the local sale through HTTP so that one is due at once.
  hosted.add_pull(Json{{"id", "site000000000001"}, {"st", "ok"}, {"at", now()}, {"t", 4.5},
                       {"items", {{{"p", 101}, {"q", 1}, {"pr", 4.5}, {"t", 4.5}}}}});
  // Voiding needs staff and PIN headers besides the device token; 7 and 1234 belong to the owner
  // that the link imported.
  Json v = Json::parse(
      till::post_api_with(serve.port(), Json{{"a", "sale_void"}, {"id", "till000000000001"}}.dump(),
                          {{"x-token", token}, {"x-staff", "7"}, {"x-pin", "1234"}})
          .body,
      nullptr, false);
  ASSERT_EQ(v["ok"], true) << v.dump();
  EXPECT_EQ(ask(Json{{"do", "push"}})["result"], 1);
  EXPECT_EQ(hosted.sales().at("till000000000001"), "void");
  // The result counts local sales handed over, and none is due. The exchange still takes place and
  // confirms the sale pulled in the one before.
  EXPECT_EQ(ask(Json{{"do", "push"}})["result"], 0);  // carries the acknowledgement
  EXPECT_EQ(hosted.acknowledged(), (std::map<std::string, std::string>{{"site000000000001", "ok"}}));

  Json backup = ask(Json{{"do", "backup"}});
  ASSERT_EQ(backup["ok"], true) << backup.dump();
  EXPECT_TRUE(std::filesystem::exists(backup["result"].get<std::string>()));
  // The process is stopped before the test opens the same database itself.
  EXPECT_EQ(serve.stop(), 0);

  // Points the Store made below at the directory the process was using.
  setenv("QX_TOVRA_DIR", data.c_str(), 1);
  {
    Store st;
    auto pulled = st.q("SELECT status, offline, pushed, total FROM sales WHERE id = 'site000000000001'").fetchone();
    ASSERT_TRUE(pulled);
    // The pulled sale is stored as already pushed, so it is not due to go back and pending_push
    // stays 0.
    EXPECT_EQ(pulled->dump(), R"({"status":"ok","offline":2,"pushed":1,"total":4.5})");
    EXPECT_EQ(st.one("SELECT product_id FROM sale_items WHERE sale_id = 'site000000000001'"), 101);
    EXPECT_EQ(st.pending_push(), 0);
  }
  // Cleared after the Store's block has ended, so a later test in this program does not open this
  // directory.
  unsetenv("QX_TOVRA_DIR");
}

TEST_F(HarnessTest, FailuresAnswerWithTheirKindAndTheHarnessServesOn) {
  serve.start();
  ask(Json{{"do", "link"}, {"phone", "0501234567"}, {"pass", "sirr-123"}});
  // The shop already belongs to the first number. This refusal is an ApiError, hence api true and
  // code 400, whereas the unknown request after it gives api false and code 0.
  Json other = ask(Json{{"do", "link"}, {"phone", "0551112233"}, {"pass", "sirr-123"}, {"import", false}});
  EXPECT_EQ(other.dump(), R"({"id":2,"ok":false,"error":"Bu kompüter 050 123 45 67 hesabına bağlıdır — eyni )"
                          R"(nömrəni yazın","code":400,"api":true})");
  Json unknown = ask(Json{{"do", "dance"}});
  EXPECT_EQ(unknown.dump(), R"({"id":3,"ok":false,"error":"ValueError: unknown request: dance","code":0,"api":false})");

  // A 401 with relogin drops the link, so the next push returns 0 and does not fail again.
  site.queue("pc_push", SiteReply::raw(401, R"({"error": "Yenidən daxil olun", "relogin": true})", "application/json"));
  Json refused = ask(Json{{"do", "push"}});
  EXPECT_EQ(refused.dump(), R"({"id":4,"ok":false,"error":"Yenidən daxil olun","code":401,"api":true,"relogin":true})");
  EXPECT_EQ(ask(Json{{"do", "push"}})["result"], 0);  // unlinked now
  // Replies are queued by action, so this one waits through the link request and meets the push
  // after it.
  site.queue("pc_push", SiteReply::raw(200, "not json"));
  ask(Json{{"do", "link"}, {"phone", "0501234567"}, {"pass", "sirr-123"}, {"import", false}});
  Json odd = ask(Json{{"do", "push"}});
  EXPECT_EQ(odd["api"], false);
  EXPECT_EQ(odd["code"], 0);
  // rfind with position 0 looks only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(odd["error"].get<std::string>().rfind("SiteReplyError: ", 0), 0u) << odd.dump();
  // Still serving HTTP.
  EXPECT_EQ(till::post_api(serve.port(), R"({"a": "boot"})", "").status, 401);
}

}  // namespace
}  // namespace tovra::testing
