// Browser candidates on Linux: chromium, google-chrome and microsoft-edge where PATH
// finds an executable file of that name, in that order.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "platform/browser.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

class Browsers : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* p = std::getenv("PATH");
    saved = p ? p : "";
  }
  void TearDown() override { setenv("PATH", saved.c_str(), 1); }
  fs::path put(const std::string& folder, const std::string& name, bool executable = true) {
    fs::create_directories(dir.path() / folder);
    fs::path p = dir.path() / folder / name;
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    return p;
  }
  std::string in(const std::string& folder) const { return (dir.path() / folder).string(); }
  TempDir dir;
  std::string saved;
};

TEST_F(Browsers, FoundInTheirOrderEachAtItsFirstPlaceOnThePath) {
  fs::path edge = put("b", "microsoft-edge");
  fs::path chrome1 = put("a", "google-chrome");
  put("b", "google-chrome");
  fs::path chromium = put("b", "chromium");
  put("a", "chromium", false);  // not executable: passed over
  fs::create_directories(dir.path() / "c" / "chromium");  // a folder of that name too
  setenv("PATH", (in("c") + ":" + in("a") + "::" + in("b")).c_str(), 1);
  EXPECT_EQ(platform::browser_candidates(),
            (std::vector<std::string>{chromium.string(), chrome1.string(), edge.string()}));
}

TEST_F(Browsers, OnlyEdgeOrNone) {
  fs::path edge = put("a", "microsoft-edge");
  setenv("PATH", in("a").c_str(), 1);
  EXPECT_EQ(platform::browser_candidates(), std::vector<std::string>{edge.string()});
  setenv("PATH", in("empty").c_str(), 1);
  EXPECT_TRUE(platform::browser_candidates().empty());
  unsetenv("PATH");
  EXPECT_TRUE(platform::browser_candidates().empty());
}

TEST_F(Browsers, AnEmptyPathEntryDoesNotMeanTheWorkingFolder) {
  put("a", "chromium");
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path() / "a");
  setenv("PATH", ":", 1);
  auto found = platform::browser_candidates();
  fs::current_path(cwd);
  EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace tovra::testing
