// The browser path: headless Chromium loads the start page from the server, sees the
// local-mode flag and logs in through the API with fetch.
#include <cstdio>
#include <cstdlib>

#include "tests/server/server_fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

// Returns only what the command prints to stdout. A failed popen gives an empty string and the
// exit status is dropped, so the caller has to judge success by the text.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

using BrowserTest = ServerTest;

TEST_F(BrowserTest, ChromiumLoadsTheStartPageAndLogsIn) {
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
  make_shop();
  restart({}, std::string(TOVRA_SOURCE_DIR) + "/tests/fixtures/browser_web");
  // A fresh profile directory, declared here so that it outlives the browser run.
  TempDir profile;
  // The machine has no network beyond loopback: everything that would call out is off.
  std::string cmd = "timeout 90 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                    "--disable-background-networking --disable-component-update --disable-sync "
                    "--user-data-dir=" + profile.str() +
                    " --virtual-time-budget=10000 --dump-dom http://127.0.0.1:" + std::to_string(port()) +
                    "/kassa/ 2>/dev/null";
  std::string dom = run(cmd);
  ASSERT_NE(dom.find("<script>window.QX_LOCAL=1</script>"), std::string::npos) << dom;
  // The status is part of the mark, so a reply with another code is not found and the assertion
  // prints the whole page.
  const std::string mark = "<pre id=\"out\">REPLY 200 ";
  size_t at = dom.find(mark);
  ASSERT_NE(at, std::string::npos) << dom;
  size_t end = dom.find("</pre>", at);
  ASSERT_NE(end, std::string::npos);
  // Cuts out the JSON between the mark and the closing tag: with the 24-character mark at 100 and
  // the tag at 180, it takes 56 characters from 124.
  Json reply = Json::parse(dom.substr(at + mark.size(), end - at - mark.size()));
  ASSERT_TRUE(reply["token"].is_string());
  EXPECT_EQ(reply["token"].get<std::string>().size(), 48u);
  // The expected names are not in alphabetical order, so this comparison also needs Json to keep
  // keys in the order they came.
  std::vector<std::string> keys;
  for (auto& el : reply.items()) keys.push_back(el.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "ok", "acc", "staff", "products", "now"}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["acc"]["biz"], "Dadlı Büfə");
  EXPECT_EQ(reply["acc"]["local"], true);
  EXPECT_EQ(reply["staff"][0]["role"], "owner");
  EXPECT_EQ(StoreInternals::last_req(*store_).count("127.0.0.1"), 1u);
}

}  // namespace
}  // namespace tovra::testing
