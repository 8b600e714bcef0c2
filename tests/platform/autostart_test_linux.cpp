// Autostart as an XDG autostart entry: written with the quoted absolute program path and
// "--gizli", replaced when switched on again, its presence alone the setting.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "platform/autostart.h"
#include "platform/program_path.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    entry = dir.path() / "config" / "autostart" / "VelmoraTovra.desktop";
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  std::string text() const {
    std::ifstream f(entry);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  TempDir dir;
  fs::path entry;
};

TEST_F(Autostart, OnWritesTheEntryForThisProgramAndOffRemovesIt) {
  EXPECT_FALSE(platform::autostart_get());
  EXPECT_TRUE(platform::autostart_set(false)) << "off when nothing is there succeeds";
  EXPECT_FALSE(fs::exists(entry));

  ASSERT_TRUE(platform::autostart_set(true));
  EXPECT_TRUE(platform::autostart_get());
  EXPECT_EQ(text(), "[Desktop Entry]\nType=Application\nName=Velmora Tovra\nExec=\"" +
                        fs::absolute(platform::started_path()).lexically_normal().string() +
                        "\" --gizli\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");

  ASSERT_TRUE(platform::autostart_set(true, "/opt/moved/qx_tovra"));
  EXPECT_NE(text().find("\nExec=\"/opt/moved/qx_tovra\" --gizli\n"), std::string::npos) << "one entry, new path";
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  EXPECT_TRUE(platform::autostart_set(false));
  EXPECT_FALSE(platform::autostart_get());
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Autostart, AnEntryNamingAnotherPlaceStillCountsAsOn) {
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nExec=/nowhere/qx_tovra --gizli\n";
  EXPECT_TRUE(platform::autostart_get());
}

TEST_F(Autostart, ProgramPathIsQuotedAsOneArgumentOfTheEntry) {
  struct Case {
    std::string path, exec;
  };
  for (const Case& c : {Case{"/opt/Velmora Tovra/qx_tovra", "\"/opt/Velmora Tovra/qx_tovra\" --gizli"},
                        Case{"/a/$HOME/b", "\"/a/\\\\$HOME/b\" --gizli"},
                        Case{"/a/`x`/b", "\"/a/\\\\`x\\\\`/b\" --gizli"},
                        Case{"/a/\"q\"/b", "\"/a/\\\\\"q\\\\\"/b\" --gizli"},
                        Case{"/a/back\\slash", "\"/a/back\\\\\\\\slash\" --gizli"},
                        Case{"/a/100%/b", "\"/a/100%%/b\" --gizli"},
                        Case{"/home/əli/qx_tovra", "\"/home/əli/qx_tovra\" --gizli"}}) {
    EXPECT_EQ(platform::autostart_command(c.path), c.exec) << c.path;
    ASSERT_TRUE(platform::autostart_set(true, c.path));
    EXPECT_NE(text().find("\nExec=" + c.exec + "\n"), std::string::npos) << text();
  }
}

TEST_F(Autostart, RefusedWhereNoEntryCanBeWritten) {
  std::ofstream(dir.path() / "file") << "x";
  setenv("XDG_CONFIG_HOME", (dir.path() / "file").c_str(), 1);  // a file, not a folder
  EXPECT_FALSE(platform::autostart_set(true, "/opt/qx_tovra"));
  EXPECT_FALSE(platform::autostart_get());
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  EXPECT_FALSE(platform::autostart_set(true, "relative/qx_tovra"));
  EXPECT_FALSE(platform::autostart_set(true, "/opt/line\nbreak"));
  EXPECT_FALSE(fs::exists(entry));
}

}  // namespace
}  // namespace tovra::testing
