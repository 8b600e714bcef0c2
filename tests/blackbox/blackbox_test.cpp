// tovra-serve from outside: set up on the command line, then a till's day over loopback
// HTTP (log-in, boot, a product with its photo, a sale, the report) and requests that
// try to leave the web folder.
//
// TOVRA_SERVE_CMD, when set, is the command that runs the harness, its parts separated
// by "|" (the Windows build: "scripts/wine-run|build-windows/bench/tovra-serve.exe"); the
// paths handed to a Windows harness are then written as Wine's Z: drive paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "bench/till_client.h"
#include "common/base64.h"
#include "common/clock.h"
#include "tests/server/server_fixture.h"
#include "tests/support/outside_program.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

// Written to four files outside the web folder. The path test searches whole replies for this
// text, so a refusal that still carried a file's content would fail too.
const std::string kCanary = "CANARY-b1ackb0x";

// The static local is built on the first call and kept, so the command, the path spelling and the
// `windows` flag come from one object for the whole run.
const OutsideProgram& harness() {
  static const OutsideProgram p = OutsideProgram::from_env("TOVRA_SERVE_CMD", TOVRA_SERVE_BIN);
  return p;
}
std::vector<std::string> serve_command() { return harness().command; }
std::string harness_path(const fs::path& p) { return harness().path(p); }

// GoogleTest makes a new fixture object for each test, so each test starts with its own folder,
// server process and port, and with an empty token.
class Blackbox : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::make_unique<TempDir>();
    // Two levels below the base, so that one step up from the web folder meets `site/canary.txt`
    // and two steps up meet the base's `canary.txt`. With no file at those places, a 404 would
    // prove nothing.
    web_ = base_->path() / "site" / "web";
    write_file(web_ / "index.html", "<html><head></head><body>till</body></html>");
    write_file(web_ / "sub" / "ok.txt", "inside");
    data_ = base_->path() / "data";
    for (const fs::path& p : {base_->path() / "canary.txt", base_->path() / "site" / "canary.txt",
                              data_ / "canary.txt", data_ / "canary.jpg"})
      write_file(p, kCanary);
    // The tests repeat these set-up values: the log-in sends the phone and "sirr123", and
    // `owner()` sends "1234" as the PIN. Change them together.
    serve_ = std::make_unique<till::ServeProcess>(
        serve_command(), harness_path(data_),
        std::vector<std::string>{"--web", harness_path(web_), "--setup", "Dadlı Büfə", "Aysel", "0501234567",
                                 "sirr123", "1234"});
    port_ = serve_->start();
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp failed, and then there may be no process to stop.
    if (serve_) {
      int status = serve_->stop();
      // Linux: SIGTERM is the harness's clean stop. Wine ends a Windows program on SIGTERM
      // without a console event, so there the status only says that it ended.
      if (!harness().windows) {
        EXPECT_EQ(status, 0);
      }
    }
    serve_.reset();
  }

  // An API call; the reply's status and parsed body.
  std::pair<int, Json> api(const Json& request, std::vector<std::string> headers = {}) {
    // The log-in itself goes out without a token; calls made after `token_` is filled carry it.
    // `headers` is a copy, so the caller's list stays as it was.
    if (!token_.empty()) headers.push_back("X-Token: " + token_);
    Wire w = post(port_, "/kassa/api.php", request.dump(), headers);
    // With exceptions off, a body that is not JSON becomes a discarded value instead of ending the
    // test here, so the caller can still check the status.
    Json body = w.body.empty() ? Json() : Json::parse(w.body, nullptr, false);
    return {w.status, body};
  }
  std::vector<std::string> owner() const { return {"X-Staff: 1", "X-Pin: 1234"}; }

  std::unique_ptr<TempDir> base_;
  fs::path web_, data_;
  std::unique_ptr<till::ServeProcess> serve_;
  int port_ = 0;
  std::string token_;
};

// The steps build on each other: the log-in gives the token, the saved product gives the id for
// the photo and the sale, and the report counts that sale.
TEST_F(Blackbox, ATillsDayOverHttp) {
  Wire ping = get(port_, "/ping");
  ASSERT_EQ(ping.status, 200) << ping.raw;
  EXPECT_NE(ping.body.find("Dadlı Büfə"), std::string::npos) << ping.body;
  EXPECT_EQ(get(port_, "/").status, 200);
  EXPECT_EQ(get(port_, "/sub/ok.txt").body, "inside");

  // The phone is typed with spaces here but was set up without them; both spellings must reach the
  // same account.
  auto [ls, login] = api({{"a", "login"}, {"phone", "050 123 45 67"}, {"pass", "sirr123"}});
  ASSERT_EQ(ls, 200) << login.dump();
  token_ = login["token"];
  EXPECT_EQ(login["acc"]["biz"], "Dadlı Büfə");
  auto [bs, boot] = api({{"a", "boot"}});
  ASSERT_EQ(bs, 200) << boot.dump();
  ASSERT_EQ(boot["staff"].size(), 1u);
  EXPECT_EQ(boot["staff"][0]["id"], 1);

  // The price goes in as text with a decimal comma and must come back from boot as the number 4.5.
  auto [ps, saved] = api({{"a", "product_save"}, {"p", {{"name", "Dönər"}, {"price", "4,50"}}}}, owner());
  ASSERT_EQ(ps, 200) << saved.dump();
  auto [bs2, boot2] = api({{"a", "boot"}});
  ASSERT_EQ(boot2["products"].size(), 1u) << boot2.dump();
  Json product = boot2["products"][0];
  EXPECT_EQ(product["price"], 4.5);

  std::string jpeg = "\xFF\xD8\xFF";
  // 131 is odd, so the low byte runs through all 256 values (0, 131, 6, ...), zero and line ends
  // included. The comparison below thus shows that binary content survives base64, storage and
  // HTTP unchanged.
  for (int k = 0; k < 3000; ++k) jpeg.push_back(static_cast<char>(k * 131 & 0xFF));
  auto [phs, photo] = api({{"a", "photo_save"}, {"id", product["id"]},
                           {"data", "data:image/jpeg;base64," + base64_encode(jpeg)}}, owner());
  ASSERT_EQ(phs, 200) << photo.dump();
  auto [bs3, boot3] = api({{"a", "boot"}});
  std::string name = boot3["products"][0]["ph"];
  Wire img = get(port_, "/m/img/" + name);
  EXPECT_EQ(img.status, 200);
  EXPECT_EQ(img.body, jpeg);
  EXPECT_EQ(img.header("Content-Type"), "image/jpeg");

  std::string at = now();
  // Two pieces at 4.5 make 9.0, paid as "kart", so the report must show 9.0 both as the total and
  // under `card`.
  Json sale = {{"id", "bb0000000000sale"}, {"at", at}, {"m", "kart"},
               {"items", Json::array({{{"p", product["id"]}, {"q", 2}, {"pr", 4.5}}})}};
  auto [ss, sync] = api({{"a", "sync"}, {"sales", Json::array({sale})}}, owner());
  ASSERT_EQ(ss, 200) << sync.dump();
  EXPECT_EQ(sync["done"], Json::array({"bb0000000000sale"})) << sync.dump();

  // A range around today, whatever the two processes' time zones.
  std::string from = time_text(epoch_now() - 86400).substr(0, 10);
  std::string to = time_text(epoch_now() + 86400).substr(0, 10);
  auto [rs, report] = api({{"a", "report"}, {"p", "range"}, {"from", from}, {"to", to}}, owner());
  ASSERT_EQ(rs, 200) << report.dump();
  EXPECT_EQ(report["tot"]["n"], 1) << report["tot"].dump();
  EXPECT_EQ(report["tot"]["total"], 9.0);
  EXPECT_EQ(report["tot"]["card"], 9.0);
}

TEST_F(Blackbox, NoPathLeavesTheWebOrPhotoFolder) {
  std::string abs = harness_path(base_->path() / "canary.txt");
  std::string abs_fwd = abs;
  for (char& c : abs_fwd)
    if (c == '\\') c = '/';
  // The same few destinations in many spellings: either slash, percent-encoded dots and slashes,
  // drive letters, a network share and full paths.
  const std::vector<std::string> targets = {
      "/../canary.txt",         "/..\\canary.txt",          "/%2e%2e/canary.txt",
      "/..%2fcanary.txt",       "/kassa/..\\..\\canary.txt", "/C:/Windows/win.ini",
      "/C:\\Windows\\win.ini",  "/c:canary.txt",            "/C:\\..\\canary.txt",
      "/Z:/../canary.txt",      "/\\..\\canary.txt",        "/\\\\server\\share\\canary.txt",
      "/" + abs,                "/" + abs_fwd,              "/sub\\../..\\/canary.txt",
      "/m/img/../canary.jpg",   "/m/img/..\\canary.jpg",    "/m/img/C:..\\canary.jpg",
      "/m/img/%2e%2e%2fcanary.jpg", "/m/img/" + harness_path(data_ / "canary.jpg"),
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t);
    Wire w = get(port_, t);
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.raw.find(kCanary), std::string::npos);
  }
  // Dots that stay inside the web folder must still work: the refusals above depend on where a
  // path ends, not on its containing "..".
  EXPECT_EQ(get(port_, "/sub/../sub/ok.txt").body, "inside");
}

TEST_F(Blackbox, ASecondHarnessOnTheTakenPortFailsToStart) {
  // A data folder of its own leaves the port as the only thing the two servers share.
  TempDir other;
  till::ServeProcess second(serve_command(), harness_path(other.path() / "data"),
                            {"--port", std::to_string(port_)});
  // `start()` has to throw here. ADD_FAILURE does not leave the test, so the first server is still
  // checked at the end.
  try {
    second.start();
    ADD_FAILURE() << "a second server started on port " << port_;
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("did not start"), std::string::npos) << e.what();
  }
  // The first one still serves.
  EXPECT_EQ(get(port_, "/ping").status, 200);
}

}  // namespace
}  // namespace tovra::testing
