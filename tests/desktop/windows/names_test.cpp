// Start-up's paths on a PC whose names leave the code page (an Azerbaijani user's
// profile, a shop folder with "ş"): the browser under LOCALAPPDATA is found, and the
// browser's profile folder and the closing mark lie beside the data folder named so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "desktop/startup.h"
#include "platform/env.h"
#include "platform/utf8_path.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

class NamesOutsideTheCodePage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA", "QX_TOVRA_DIR"})
      saved.emplace_back(v, platform::get_env(v));
    // No browser in the other candidate folders.
    platform::set_env("ProgramFiles", platform::utf8_of(dir.path() / "none"));
    platform::set_env("ProgramFiles(x86)", platform::utf8_of(dir.path() / "none"));
  }
  void TearDown() override {
    for (auto& [name, value] : saved) value ? platform::set_env(name, *value) : platform::unset_env(name);
  }
  TempDir dir;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(NamesOutsideTheCodePage, ChromeUnderTheUsersLocalAppDataIsFound) {
  const std::string local = platform::utf8_of(dir.path()) + "\\Rəşad\\AppData\\Local";
  const fs::path chrome = fs::path(dir.path()) / L"R\u0259\u015fad" / L"AppData" / L"Local" / L"Google" / L"Chrome" /
                          L"Application" / L"chrome.exe";
  fs::create_directories(chrome.parent_path());
  std::ofstream(chrome) << "MZ";
  platform::set_env("LOCALAPPDATA", local);
  EXPECT_EQ(desktop::browser_path(), std::optional<std::string>(local + "\\Google\\Chrome\\Application\\chrome.exe"));
}

TEST_F(NamesOutsideTheCodePage, TheProfileAndTheMarkLieBesideTheDataFolder) {
  const std::string shop = platform::utf8_of(dir.path()) + "\\Dükan Rəşad ğ";
  platform::set_env("QX_TOVRA_DIR", shop + "\\data");
  EXPECT_EQ(desktop::profile_dir(), shop + "\\brauzer");
  EXPECT_EQ(desktop::closing_mark_path(), shop + "\\data\\tovra.closing");
  EXPECT_TRUE(fs::is_directory(fs::path(dir.path()) / L"D\u00fckan R\u0259\u015fad \u011f" / L"data"))
      << "the data folder, made under its own name";
}

}  // namespace
}  // namespace tovra::testing
