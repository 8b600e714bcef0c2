// The five places a Chromium-based browser is looked for, from the environment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/env.h"

namespace tovra::testing {
namespace {

class BrowserPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) saved.push_back(platform::get_env(v));
  }
  void TearDown() override {
    const char* names[] = {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"};
    for (size_t k = 0; k < 3; ++k)
      saved[k] ? platform::set_env(names[k], *saved[k]) : platform::unset_env(names[k]);
  }
  std::vector<std::optional<std::string>> saved;
};

TEST_F(BrowserPaths, ChromeThenEdgeUnderTheThreeFolders) {
  platform::set_env("ProgramFiles", "C:\\PF");
  platform::set_env("ProgramFiles(x86)", "C:\\PF86");
  platform::set_env("LOCALAPPDATA", "C:\\Users\\kassa\\AppData\\Local");
  EXPECT_EQ(platform::browser_candidates(),
            (std::vector<std::string>{"C:\\PF\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\PF86\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\Users\\kassa\\AppData\\Local\\Google\\Chrome\\Application\\chrome.exe",
                                      "C:\\PF86\\Microsoft\\Edge\\Application\\msedge.exe",
                                      "C:\\PF\\Microsoft\\Edge\\Application\\msedge.exe"}));
}

TEST_F(BrowserPaths, AnUnsetVariableLeavesTheBareRelativePath) {
  platform::unset_env("ProgramFiles");
  platform::set_env("ProgramFiles(x86)", "D:\\x86");
  platform::set_env("LOCALAPPDATA", "C:\\L");
  auto c = platform::browser_candidates();
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0], "Google\\Chrome\\Application\\chrome.exe");
  EXPECT_EQ(c[4], "Microsoft\\Edge\\Application\\msedge.exe");
  EXPECT_EQ(c[1], "D:\\x86\\Google\\Chrome\\Application\\chrome.exe");
}

}  // namespace
}  // namespace tovra::testing
