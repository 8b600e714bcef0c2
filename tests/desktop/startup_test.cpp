// Start-up pieces: the hidden flag, the port probe, the profile folder, files beside the
// program and the browser's command line.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "desktop/startup.h"
#include "platform/program_path.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;

// The first argument is taken as the program's own path and skipped, so the last case, where the
// flag is the sole element, gives false. The flag may stand at any later position but has to match
// whole: other case, a single dash, "=1" or a trailing space all fail.
TEST(HiddenStart, OnlyTheWholeLowerCaseFlagAfterTheProgramPath) {
  struct Case {
    std::vector<const char*> argv;
    bool hidden;
  };
  for (const Case& c : {Case{{"qx_tovra"}, false}, Case{{"qx_tovra", "--gizli"}, true},
                        Case{{"qx_tovra", "a", "b", "--gizli"}, true}, Case{{"qx_tovra", "--GIZLI"}, false},
                        Case{{"qx_tovra", "--Gizli"}, false}, Case{{"qx_tovra", "-gizli"}, false},
                        Case{{"qx_tovra", "--gizli=1"}, false}, Case{{"qx_tovra", "--gizli "}, false},
                        Case{{"--gizli"}, false}}) {
    EXPECT_EQ(desktop::hidden_start(static_cast<int>(c.argv.size()), c.argv.data()), c.hidden)
        << c.argv.back() << " of " << c.argv.size();
  }
}

TEST(PortProbe, BusyOnlyWhileSomethingAcceptsOnTheLoopback) {
  asio::io_context io;
  // Port 0 lets the system choose a free port, so the test cannot clash with one already in use.
  // This constructor opens, binds and listens, so a connection completes without an accept call.
  asio::ip::tcp::acceptor listening(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const int port = listening.local_endpoint().port();
  EXPECT_TRUE(desktop::port_busy(port));
  // The port number stays known after the close, so the second probe asks about the same port with
  // nobody listening.
  listening.close();
  EXPECT_FALSE(desktop::port_busy(port)) << "a refused connection is a free port";
}

TEST(ServerFailureText, APortWindowsKeepsIsNotCalledBusy) {
  EXPECT_EQ(desktop::server_failure_text(8790, "Address already in use", false),
            "Server açılmadı (port 8790 məşğuldur?):\nAddress already in use");
  const std::string kept = desktop::server_failure_text(8790, "Access is denied.", true);
  EXPECT_EQ(kept.find("məşğuldur"), std::string::npos) << kept;
  // rfind with position 0 can match at the start alone, so a result of 0 means "begins with".
  EXPECT_EQ(kept.rfind("Server açılmadı: Windows 8790 portunu istifadəyə vermir", 0), 0u) << kept;
  EXPECT_NE(kept.find("netsh int ipv4 show excludedportrange"), std::string::npos) << kept;
  const std::string why = ":\nAccess is denied.";
  EXPECT_EQ(kept.substr(kept.size() - why.size()), why) << "the system's own text last";
}

class StartupFolders : public SandboxTest {};

TEST_F(StartupFolders, ProfileFolderIsBrauzerBesideTheDataFolder) {
  struct Case {
    std::string data;
    fs::path profile;
  };
  const fs::path root = dir_->path();
  // The working directory belongs to the whole process. It is moved to the sandbox for the
  // relative case and put back at the end, so that later tests do not start from a removed folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  // The second case ends in a slash. A plain parent_path of "shop/data/" is "shop/data", which
  // would put the profile inside the data folder instead of beside it.
  for (const Case& c : {Case{(root / "shop" / "data").string(), root / "shop" / "brauzer"},
                        Case{(root / "shop" / "data").string() + "/", root / "shop" / "brauzer"},
                        Case{"rel/data", root / "rel" / "brauzer"}}) {
    setenv("QX_TOVRA_DIR", c.data.c_str(), 1);
    EXPECT_EQ(desktop::profile_dir(), c.profile.string()) << c.data;
    EXPECT_FALSE(fs::exists(c.profile)) << "not made here";
  }
  fs::current_path(cwd);
}

TEST_F(StartupFolders, AssetIsLookedUpBesideTheProgramFile) {
  const fs::path beside = fs::path(platform::program_folders().front());
  // The program's folder lies outside the sandbox, so the sandbox folder's name goes into the file
  // name to keep it apart from real assets, and the test removes it itself.
  const std::string name = "asset-" + dir_->path().filename().string();
  EXPECT_FALSE(desktop::asset(name));
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // lookup.
  std::ofstream(beside / name) << "icon";
  auto found = desktop::asset(name);
  // Removed before the assertion, because a failing ASSERT_TRUE leaves the test and the file would
  // remain. The directory below also needs the name free.
  fs::remove(beside / name);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (beside / name).string());

  fs::create_directory(beside / name);  // anything under the name counts
  found = desktop::asset(name);
  fs::remove(beside / name);
  EXPECT_TRUE(found);
}

TEST(BrowserCommand, ProgramThenExactlyThreeArguments) {
  // Comparing whole vectors fixes the order of the arguments and rules out an additional one.
  EXPECT_EQ(desktop::kassa_url(8790), "http://localhost:8790/");
  EXPECT_EQ(desktop::browser_command("/usr/bin/chromium", "/srv/shop/brauzer", "http://localhost:8790/"),
            (std::vector<std::string>{"/usr/bin/chromium", "--kiosk-printing", "--user-data-dir=/srv/shop/brauzer",
                                      "--app=http://localhost:8790/"}));
}

}  // namespace
}  // namespace tovra::testing
