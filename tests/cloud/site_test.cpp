// The hosted-edition client: the exact request, error replies, network failures, time-out
// and certificate checking, against the loopback fake through the real curl client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "cloud/cloud.h"
#include "cloud/site_transport.h"
#include "common/api_error.h"
#include "tests/cloud/cloud_fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

using std::chrono::steady_clock;

class SiteTest : public CloudTest {};

Json login_payload(const std::string& pass) {
  Json p = Json::object();
  p["a"] = "login";
  p["phone"] = "994501234567";
  p["pass"] = pass;
  return p;
}

std::vector<std::string> header_names(const SiteCall& c) {
  std::vector<std::string> out;
  for (const auto& [k, v] : c.headers) out.push_back(k);
  return out;
}

TEST_F(SiteTest, BodyIsAsciiJsonInPayloadOrderAndNoTokenHeaderWhenTokenIsEmpty) {
  Json reply = cloud::call_site(st(), login_payload("sirr ə 123"));
  EXPECT_EQ(reply, Json::parse(R"({"ok": true})"));
  auto calls = site.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "POST");
  EXPECT_EQ(calls[0].target, "/kassa/api.php");
  EXPECT_EQ(calls[0].body, R"({"a": "login", "phone": "994501234567", "pass": "sirr \u0259 123"})");
  EXPECT_EQ(calls[0].header("Content-Type"), "application/json");
  EXPECT_EQ(calls[0].header("User-Agent"), "VelmoraTovra/1.0");
  EXPECT_EQ(calls[0].header("X-Token"), std::nullopt);
  EXPECT_EQ(calls[0].header("Expect"), std::nullopt);
  EXPECT_EQ(calls[0].header("Content-Length"), std::to_string(calls[0].body.size()));
}

TEST_F(SiteTest, TokenTravelsInXTokenAfterTheOtherHeaders) {
  cloud::call_site(st(), Json{{"a", "pc_push"}}, "tok-42");
  auto c = site.calls().at(0);
  EXPECT_EQ(c.header("X-Token"), "tok-42");
  auto names = header_names(c);
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("Content-Type"), at("User-Agent"));
  EXPECT_LT(at("User-Agent"), at("X-Token"));
}

TEST_F(SiteTest, SuccessReplyComesBackUnchangedWhateverItsOkField) {
  site.queue("login", SiteReply::json(Json::parse(R"({"ok": false, "token": "t", "n": [1, 2.5]})"), 201));
  EXPECT_EQ(cloud::call_site(st(), login_payload("x")).dump(), R"({"ok":false,"token":"t","n":[1,2.5]})");
}

TEST_F(SiteTest, ErrorRepliesBecomeApiErrorsWithMessageCodeAndOnlyRelogin) {
  struct Case {
    SiteReply reply;
    std::string message;
    Json extra;
  };
  const Case cases[] = {
      {SiteReply::raw(401, R"({"error": "Giriş lazımdır", "relogin": true})", "application/json"),
       "Giriş lazımdır", Json{{"relogin", true}}},
      {SiteReply::raw(500, "<html><body>Internal Server Error</body></html>"), "Sayt xətası 500", Json::object()},
      {SiteReply::raw(403, R"({"error": "", "repin": true})", "application/json"), "Sayt xətası 403",
       Json::object()},
      {SiteReply::raw(502, R"({"error": 0, "relogin": false})", "application/json"), "Sayt xətası 502",
       Json{{"relogin", false}}},
      {SiteReply::raw(400, R"({"error": 12})", "application/json"), "12", Json::object()},
      {SiteReply::raw(404, R"(["error", "x"])", "application/json"), "Sayt xətası 404", Json::object()},
      {SiteReply::raw(503, "\xEF\xBB\xBF{\"error\": \"bom\"}", "application/json"), "Sayt xətası 503",
       Json::object()},
      {SiteReply::raw(302, ""), "Sayt xətası 302", Json::object()},
  };
  for (const Case& c : cases) {
    site.queue("login", c.reply);
    ApiError e = api_error([&] { cloud::call_site(st(), login_payload("x")); });
    EXPECT_EQ(e.what(), c.message) << c.reply.body;
    EXPECT_EQ(e.code, c.reply.status) << c.reply.body;
    EXPECT_EQ(e.extra, c.extra) << c.reply.body;
  }
}

TEST_F(SiteTest, SuccessBodyThatIsNotJsonFailsWithAnOrdinaryFailure) {
  for (const char* body : {"<html>ok</html>", "", "\xEF\xBB\xBF{}", "{\"a\": \"\xC3\"}"}) {
    site.queue("login", SiteReply::raw(200, body));
    try {
      cloud::call_site(st(), login_payload("x"));
      ADD_FAILURE() << "no failure for " << body;
    } catch (const ApiError& e) {
      ADD_FAILURE() << "an ApiError for " << body << ": " << e.what();
    } catch (const std::exception& e) {
      EXPECT_EQ(failure_type_name(e), "SiteReplyError");
    }
  }
}

TEST_F(SiteTest, RefusedConnectionIsANetworkFailureWithCodeZero) {
  int closed_port;
  {
    FakeSite gone;
    closed_port = gone.port();
  }
  StoreDeps d;
  d.site_api = "http://127.0.0.1:" + std::to_string(closed_port) + "/kassa/api.php";
  ApiError e = api_error([&] { reopen(d), cloud::call_site(store(), login_payload("x")); });
  EXPECT_EQ(std::string(e.what()).rfind("İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << e.what();
  EXPECT_GT(std::string(e.what()).size(), std::string("İnternet yoxdur və ya sayt cavab vermir: ").size());
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.extra, Json::object());
}

TEST_F(SiteTest, ServerThatAcceptsAndNeverAnswersFailsWithinTheTimeOut) {
  site.queue("login", SiteReply::stalled());
  auto t0 = steady_clock::now();
  ApiError e = api_error([&] { cloud::call_site(st(), login_payload("x")); });  // time-out 2 s
  double took = std::chrono::duration<double>(steady_clock::now() - t0).count();
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(std::string(e.what()).rfind("İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << e.what();
  EXPECT_GE(took, 1.9);
  EXPECT_LT(took, 6.0);  // generous: only the absence of an endless wait matters here
  EXPECT_EQ(site.count("login"), 1u);
}

TEST_F(SiteTest, NoStoreLockIsHeldWhileTheHostedEditionAnswers) {
  bool free_meanwhile = false;
  site.on("login", [&](const SiteCall&) {
    free_meanwhile = st().lock().try_lock();
    if (free_meanwhile) st().lock().unlock();
    return SiteReply{};
  });
  cloud::call_site(st(), login_payload("x"));
  EXPECT_TRUE(free_meanwhile);
}

TEST_F(SiteTest, EndpointCaFileAndTimeOutComeFromTheStoreConfiguration) {
  auto rec = std::make_shared<RecordingTransport>();
  StoreDeps d;
  d.site = rec;
  reopen(d);
  Store& s = store();
  cloud::call_site(s, login_payload("x"));
  EXPECT_EQ(rec->last.url, "https://tovra.velmora.az/kassa/api.php");  // the build setting
  EXPECT_EQ(rec->last.timeout, 20);
  EXPECT_EQ(rec->last.ca_file, "");
  StoreInternals::deps(s).site_api = "https://127.0.0.1:9/x";
  StoreInternals::deps(s).site_ca = "/tmp/ca.pem";
  cloud::call_site(s, login_payload("x"));
  EXPECT_EQ(rec->last.url, "https://127.0.0.1:9/x");
  EXPECT_EQ(rec->last.ca_file, "/tmp/ca.pem");
}

TEST_F(SiteTest, TokenWithALineBreakIsRefusedBeforeAnyTraffic) {
  EXPECT_THROW(cloud::call_site(st(), Json{{"a", "pc_push"}}, "tok\r\nX-Evil: 1"), Failure);
  EXPECT_EQ(site.count(), 0u);
}

// A reply that keeps each pause below the silence limit still ends at the exchange's
// deadline, as a network failure.
TEST_F(SiteTest, ReplyTrickledWithinTheSilenceLimitFailsAtTheDeadline) {
  StoreDeps d = site.deps(2);
  d.site_deadline = 3;
  reopen(d);
  Json slow{{"token", "tok-slow"}, {"pad", std::string(80, 'x')}};
  site.queue("login", SiteReply::trickled(SiteReply::json(slow), std::chrono::milliseconds(300)));
  ApiError e = api_error([&] { cloud::call_site(store(), login_payload("x")); });
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(std::string(e.what()).rfind("İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << e.what();
  EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
}

// A stop flag set while the site keeps silent ends the exchange on its own thread, long
// before the silence limit would.
TEST_F(SiteTest, AStopFlagEndsASilentExchange) {
  site.queue("login", SiteReply::stalled());
  std::atomic<bool> stop{false};
  cloud::SiteRequest req;
  req.url = site.url();
  req.body = R"({"a": "login"})";
  req.timeout = 60;
  req.stop = &stop;
  std::string failure;
  std::thread call([&] {
    try {
      cloud::make_curl_transport()->post(req);
      failure = "answered";
    } catch (const cloud::NetworkError& e) {
      failure = e.what();
    }
  });
  ASSERT_TRUE(site.wait_for(1, std::chrono::seconds(10)));
  stop = true;
  call.join();
  EXPECT_EQ(failure, cloud::STOPPED);
}

// Each header line that arrives is data: a head that comes line by line, each pause well
// inside the silence limit but all of them longer, is read.
TEST_F(SiteTest, HeaderLinesThatKeepComingKeepTheExchangeAlive) {
  StoreDeps d = site.deps(3);
  reopen(d);
  site.queue("login", SiteReply::trickled(SiteReply::json(Json{{"token", "t"}}), std::chrono::milliseconds(700), 0));
  EXPECT_EQ(cloud::call_site(store(), login_payload("x")), Json({{"token", "t"}}));
}

// A body beyond the size limit fails as a network failure, whether announced by its
// length or without end, and is not read whole; one below the limit is read.
TEST_F(SiteTest, ReplyBeyondTheSizeLimitFailsWithoutBeingReadWhole) {
  const std::string unit = "\"" + std::string(1022, 'a') + "\",";  // 1 KiB
  const size_t over = cloud::MAX_REPLY_BYTES / unit.size() + 1;
  const SiteReply cases[] = {
      SiteReply::streamed("{\"pad\": [", unit, over, "0]}"),
      SiteReply::endless_body("{\"pad\": [", unit),
  };
  for (const SiteReply& r : cases) {
    size_t before = site.body_bytes_sent();
    site.queue("login", r);
    ApiError e = api_error([&] { cloud::call_site(st(), login_payload("x")); });
    EXPECT_EQ(e.code, 0) << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("larger than"), std::string::npos) << e.what();
    // What the fake got out before the client went: at most the limit and what the
    // sockets buffer on the way.
    EXPECT_LT(site.body_bytes_sent() - before, cloud::MAX_REPLY_BYTES + (16u << 20)) << r.endless;
  }
  site.queue("login", SiteReply::streamed("{\"pad\": [", unit, cloud::MAX_REPLY_BYTES / unit.size() - 1, "0]}"));
  Json big = cloud::call_site(st(), login_payload("x"));
  EXPECT_EQ(big["pad"].size(), cloud::MAX_REPLY_BYTES / unit.size());
}

// However deep a reply nests, the client gives back a value, an ordinary failure or an
// ApiError; a body nested beyond the reader's bound is no JSON for it.
TEST_F(SiteTest, DeeplyNestedRepliesFailWithoutBringingTheServerDown) {
  const std::string deep = nested_json(50000);
  site.queue("login", SiteReply::raw(200, "{\"token\": \"t\", \"x\": " + deep + "}", "application/json"));
  EXPECT_THROW(cloud::call_site(st(), login_payload("x")), Failure);
  const std::string error_bodies[] = {
      "{\"error\": " + deep + "}",
      "{\"error\": \"Giriş lazımdır\", \"relogin\": " + deep + "}",
      "{\"error\": \"Giriş lazımdır\", \"x\": " + deep + "}",
      deep,
  };
  for (const std::string& body : error_bodies) {
    site.queue("login", SiteReply::raw(401, body, "application/json"));
    ApiError e = api_error([&] { cloud::call_site(st(), login_payload("x")); });
    EXPECT_EQ(e.what(), std::string("Sayt xətası 401")) << body.substr(0, 40);
    EXPECT_EQ(e.code, 401);
    EXPECT_EQ(e.extra, Json::object());
  }
  // Within the bound nesting is no fault: the error's text form is its message.
  site.queue("login", SiteReply::raw(401, "{\"error\": " + nested_json(400, "\"x\"") + "}", "application/json"));
  EXPECT_EQ(api_error([&] { cloud::call_site(st(), login_payload("x")); }).what(), nested_json(400, "\"x\""));
}

class SiteTlsTest : public SiteTest {
 protected:
  TestCertificates certs;
};

TEST_F(SiteTlsTest, HttpsWithTheTestCaIsAcceptedAndWithoutItRefused) {
  FakeSite tls(FakeSite::Tls{certs.cert, certs.key});
  StoreDeps d = tls.deps(5);
  d.site_ca = certs.ca;
  reopen(d);
  Store& s = store();
  EXPECT_EQ(cloud::call_site(s, login_payload("x")), Json::parse(R"({"ok": true})"));
  ASSERT_EQ(tls.count("login"), 1u);
  EXPECT_EQ(tls.calls()[0].body, R"({"a": "login", "phone": "994501234567", "pass": "x"})");

  StoreInternals::deps(s).site_ca.clear();  // the system's CA store does not know the test's authority
  ApiError e = api_error([&] { cloud::call_site(s, login_payload("x")); });
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(std::string(e.what()).rfind("İnternet yoxdur və ya sayt cavab vermir: ", 0), 0u) << e.what();
  EXPECT_EQ(tls.count("login"), 1u);  // the refused handshake carried no request
}

}  // namespace
}  // namespace tovra::testing
