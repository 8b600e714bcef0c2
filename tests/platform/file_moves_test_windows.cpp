// Renames and removals while another handle holds the file without letting it be
// deleted, as a resident virus scanner or a copy program does: a short hold is waited
// out, a long one fails in the system's words and leaves the files as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/file_moves.h"
#include "tests/support/fixture.h"
#include "tests/support/held_file_windows.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string content(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

class FileMovesHeld : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir.path() / "copy.part") << "new";
    std::ofstream(dir.path() / "copy.db") << "last good";
  }
  fs::path part() const { return dir.path() / "copy.part"; }
  fs::path dated() const { return dir.path() / "copy.db"; }
  TempDir dir;
};

TEST_F(FileMovesHeld, AShortHoldOnEitherFileIsWaitedOut) {
  for (const fs::path& held : {part(), dated()}) {
    SCOPED_TRACE(held.string());
    SetUp();
    HeldFile h(held, 300ms);
    EXPECT_EQ(platform::replace_file(part(), dated()), "");
    EXPECT_EQ(content(dated()), "new");
    EXPECT_FALSE(fs::exists(part()));
  }
}

TEST_F(FileMovesHeld, ALongHoldFailsInTheSystemsWordsAndKeepsTheLastGoodFile) {
  HeldFile h(dated(), 5s);
  std::string why = platform::replace_file(part(), dated());
  EXPECT_EQ(why.rfind("MoveFileEx failed (", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("MoveFileEx failed (5): ").size()) << "the system's own text follows";
  EXPECT_EQ(content(dated()), "last good");
  EXPECT_TRUE(fs::exists(part()));
}

TEST_F(FileMovesHeld, RemovalWaitsOutAShortHoldAndNamesALongOne) {
  {
    HeldFile h(part(), 300ms);
    EXPECT_EQ(platform::remove_file(part()), "");
    EXPECT_FALSE(fs::exists(part()));
  }
  HeldFile h(dated(), 5s);
  std::string why = platform::remove_file(dated());
  EXPECT_EQ(why.rfind("DeleteFile failed (", 0), 0u) << why;
  EXPECT_TRUE(fs::exists(dated()));
}

}  // namespace
}  // namespace tovra::testing
