// Starting and stopping the server, the listening port, the web folder and the
// addresses for phones.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <system_error>

#include "platform/program_path.h"
#include "server/http.h"
#include "tests/server/port_taken.h"
#include "tests/server/server_fixture.h"
#include "tests/support/process_info.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

using LifecycleTest = ServerTest;

// The second server shares the store but must fail at the port that the fixture's server already
// holds.
TEST_F(LifecycleTest, ASecondServerOnTheSamePortFailsToStart) {
  Server second(*store_, port(), web_->str());
  try {
    second.start();
    // Reports the failure without leaving the test, so the checks after the try block still run.
    ADD_FAILURE() << "started twice on one port";
  } catch (const std::system_error& e) {
    expect_port_taken(e);
  }
  // A failed start must leave the object stopped, which is what lets the stop below be harmless.
  EXPECT_FALSE(second.running());
  second.stop();  // after a failed start: nothing happens
  EXPECT_EQ(get(port(), "/ping").status, 200) << "the first one still serves";
}

TEST_F(LifecycleTest, StopEndsListeningAndIsSafeToRepeat) {
  // Kept before the stop, as both the refused connection and the later start are checked against
  // this number.
  int p = port();
  server_->stop();
  EXPECT_FALSE(server_->running());
  server_->stop();
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  // The overload with an error code records the refusal; the one without it would throw and end
  // the test.
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(p)}, ec);
  EXPECT_TRUE(ec) << "nothing listens after stop";
  // The port is free again for a new start.
  server_->start();
  // A start after a stop has to come back on the same port, not on a newly chosen one.
  EXPECT_EQ(server_->port, p);
  EXPECT_EQ(get(p, "/ping").status, 200);
}

TEST_F(LifecycleTest, StopBeforeStartDoesNothing) {
  Server idle(*store_, 0, web_->str());
  idle.stop();
  EXPECT_FALSE(idle.running());
  // The field still holds the 0 it was given, so neither the constructor nor stop has put a real
  // port there.
  EXPECT_EQ(idle.port, 0);
}

// Relies on the default port and web folder. The server is not started, so the test passes even
// while another program holds port 8790.
TEST_F(LifecycleTest, TheConstructorOpensNothingAndTakesTheWebFolderOnce) {
  Server s(*store_);
  EXPECT_EQ(s.port, PORT);
  EXPECT_EQ(PORT, 8790);
  EXPECT_FALSE(s.running());
  EXPECT_EQ(s.web, web_dir());
}

// Works on the real folder beside the test program, so two runs of the same program at once would
// disturb each other.
TEST(WebDir, IsTheWebFolderBesideTheProgramEvenWhenMissing) {
  std::vector<std::string> folders = platform::program_folders();
  ASSERT_EQ(folders.size(), 2u);
  fs::path exe_dir = own_executable().parent_path();
  EXPECT_EQ(folders[0], exe_dir.string());
  fs::path web = exe_dir / "web";
  // Must be an ASSERT: going on would reach the remove at the end with a folder this test did not
  // make.
  ASSERT_FALSE(fs::exists(web)) << "the build folder has no web folder";
  EXPECT_EQ(web_dir(), web.string());
  // The answer must be the same with and without the folder, so web_dir may not depend on its
  // existence. The EXPECT after this does not return early, which lets the remove run.
  fs::create_directory(web);
  EXPECT_EQ(web_dir(), web.string());
  fs::remove(web);
}

// The second number decides: 64 to 127 is inside, 63 and 128 are outside. Two parts are enough, so
// "100.64" counts, while "1000.64.0.1" shows that the first part is compared whole.
TEST(CgNat, TheSharedAddressSpaceOnly) {
  for (const char* yes : {"100.64.0.0", "100.127.255.255", "100.100.1.1", "100.64"})
    EXPECT_TRUE(in_shared_address_space(yes)) << yes;
  for (const char* no : {"100.63.255.255", "100.128.0.1", "10.64.0.1", "", "100", "abc.def", "100.x.1.1",
                         "192.168.1.1", "1000.64.0.1"})
    EXPECT_FALSE(in_shared_address_space(no)) << no;
}

using V = std::vector<std::string>;

AddressSource fake(std::optional<std::string> first, std::optional<std::string> second, V host) {
  return AddressSource{[=](const std::string& target) { return target == "8.8.8.8" ? first : second; },
                       [=] { return host; }};
}

TEST(LocalIps, OrderOfPreference) {
  struct Case {
    const char* name;
    std::optional<std::string> first, second;
    V host, expected;
  };
  const Case cases[] = {
      {"primary first, then 172.16/12, VPN last", "192.168.1.20", std::nullopt,
       {"192.168.1.20", "100.101.5.6", "172.17.0.1"}, {"192.168.1.20", "172.17.0.1", "100.101.5.6"}},
      {"VPN probe does not count", "100.64.3.4", "10.1.2.3", {"100.64.3.4"}, {"10.1.2.3", "100.64.3.4"}},
      {"primary in 10/8 before 192.168", "10.0.0.5", std::nullopt, {"192.168.0.2", "10.0.0.5"},
       {"10.0.0.5", "192.168.0.2"}},
      {"same rank in text order", std::nullopt, std::nullopt, {"192.168.1.9", "192.168.1.10"},
       {"192.168.1.10", "192.168.1.9"}},
      {"172 edges", std::nullopt, std::nullopt, {"172.15.0.1", "172.32.0.1", "172.16.0.1", "172.31.255.254"},
       {"172.16.0.1", "172.31.255.254", "172.15.0.1", "172.32.0.1"}},
      {"100 edges", std::nullopt, std::nullopt, {"100.63.255.255", "100.128.0.1", "100.64.0.0", "100.127.255.255"},
       {"100.128.0.1", "100.63.255.255", "100.127.255.255", "100.64.0.0"}},
      {"no network", "127.0.0.1", std::nullopt, {"127.0.1.1"}, {}},
      {"link-local primary is dropped", "169.254.7.8", std::nullopt, {}, {}},
      {"primary listed once", "192.168.1.20", std::nullopt, {"192.168.1.20", "192.168.1.20"}, {"192.168.1.20"}},
      {"loopback probe skips to the second", "127.0.0.1", "10.9.9.9", {"192.168.5.5"}, {"10.9.9.9", "192.168.5.5"}},
      {"empty text dropped", "", std::nullopt, {"", "8.8.4.4"}, {"8.8.4.4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole lists, so a wrong order or a repeated address fails too.
    EXPECT_EQ(local_ips(fake(c.first, c.second, c.host)), c.expected);
  }
}

TEST_F(LifecycleTest, UrlsFollowTheAddressesWithThePort) {
  for (const auto& u : server_->urls()) {
    EXPECT_EQ(u.rfind("http://", 0), 0u);
    // The tail is the digits plus a colon and a slash: six characters, ":8790/", for a four-digit
    // port. With no addresses the loop checks nothing and the test still passes.
    EXPECT_EQ(u.substr(u.size() - std::to_string(port()).size() - 2), ":" + std::to_string(port()) + "/");
  }
  // The real socket layer never lists loopback or link-local addresses.
  for (const auto& ip : local_ips()) {
    // rfind from position 0 can match only at the start, so a result other than 0 means the
    // address lacks this prefix.
    EXPECT_NE(ip.rfind("127.", 0), 0u);
    EXPECT_NE(ip.rfind("169.254.", 0), 0u);
  }
}

// ---- The socket-free pieces of HTTP

TEST(NormaliseRel, WindowsPathRules) {
  // A ".." removes the part before it, or stays when none is left: in "/a/../../b" the first takes
  // "a" and the second remains, giving "../b". Leading slashes go, but a leading backslash
  // survives as a root. A result can thus still climb or name a drive, and callers must not take
  // it as a path inside a folder.
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "index.html"}, {"///a//b/", "a/b"},        {"/a/./b", "a/b"},  {"/a/../b", "b"},
      {"/../a", "../a"},             {"/a/../../b", "../b"},     {"/a\\b", "a/b"},   {"/\\a", "/a"},
      {"/\\..\\a", "/a"},            {"/", "."},                 {"", "."},          {"/.", "."},
      {"/a/..", "."},                {"/C:/x", "C:/x"},          {"/..a", "..a"},    {"/a/b/../../..", ".."},
      // A ".." never takes the drive away.
      {"/C:/../x", "C:/x"},          {"/C:../x", "C:../x"},      {"/c:x/../..", "c:.."},
      {"/C:", "C:"},                 {"/C:\\", "C:/"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(http::normalise_rel(in), out) << in;
}

// No value means a refused length, which differs from 0, a request without a body. Numbers above
// 2,000,000 are cut to it, even 40 nines, which overflow 64 bits. Repeated fields must agree,
// whatever the case of their names.
TEST(BodyLength, ContentLengthFraming) {
  using F = http::Fields;
  EXPECT_EQ(http::body_length(F{}), 0u);
  EXPECT_EQ(http::body_length(F{{"Content-Length", ""}}), 0u);
  EXPECT_EQ(http::body_length(F{{"content-length", "42"}}), 42u);
  EXPECT_EQ(http::body_length(F{{"Content-Length", "0042"}}), 42u);
  EXPECT_EQ(http::body_length(F{{"Content-Length", "2000001"}}), 2000000u);
  EXPECT_EQ(http::body_length(F{{"Content-Length", std::string(40, '9')}}), 2000000u);
  EXPECT_EQ(http::body_length(F{{"Content-Length", "7"}, {"CONTENT-LENGTH", "7"}}), 7u);
  for (const char* bad : {"+5", "-1", "-0", "abc", "1.0", "1e3", "5,5", "1 2", "٥"})
    EXPECT_FALSE(http::body_length(F{{"Content-Length", bad}}).has_value()) << bad;
  EXPECT_FALSE(http::body_length(F{{"Content-Length", "7"}, {"Content-Length", "8"}}).has_value());
}

// The ending is matched without regard to case, and any name ending in "manifest.json" gets the
// manifest type ahead of the plain JSON rule. A name that is only ".json" counts as having no
// extension.
TEST(FileType, ByNameWithTheScriptAndManifestRules) {
  EXPECT_EQ(http::file_type("a.js"), "application/javascript; charset=utf-8");
  EXPECT_EQ(http::file_type("x/site.webmanifest"), "application/manifest+json; charset=utf-8");
  EXPECT_EQ(http::file_type("mymanifest.json"), "application/manifest+json; charset=utf-8");
  EXPECT_EQ(http::file_type("a.json"), "application/json");
  EXPECT_EQ(http::file_type("a.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(http::file_type("a.svg"), "image/svg+xml");
  EXPECT_EQ(http::file_type("README"), "application/octet-stream");
  EXPECT_EQ(http::file_type(".json"), "application/octet-stream");
}

// The tag must match in case and carry no attributes. Text without such a tag comes back
// unchanged.
TEST(LocalScript, OnlyBehindTheFirstExactHeadTag) {
  EXPECT_EQ(http::with_local_script("<head><head>"), "<head><script>window.QX_LOCAL=1</script><head>");
  EXPECT_EQ(http::with_local_script("<HEAD><head lang=az>"), "<HEAD><head lang=az>");
  EXPECT_EQ(http::with_local_script(""), "");
}

}  // namespace
}  // namespace tovra::testing
