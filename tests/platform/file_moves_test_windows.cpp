// Renames and removals while another handle holds the file without letting it be
// deleted, as a resident virus scanner or a copy program does: a short hold is waited
// out, a long one fails in the system's words and leaves the files as they were.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/file_moves.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Opens `p` for reading, sharing read and write but not delete, for `how_long`.
class Holder {
 public:
  Holder(const fs::path& p, std::chrono::milliseconds how_long) {
    h_ = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h_, INVALID_HANDLE_VALUE) << GetLastError();
    t_ = std::thread([this, how_long] {
      std::this_thread::sleep_for(how_long);
      CloseHandle(h_);
    });
  }
  ~Holder() { t_.join(); }

 private:
  HANDLE h_;
  std::thread t_;
};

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
    Holder h(held, 300ms);
    EXPECT_EQ(platform::replace_file(part(), dated()), "");
    EXPECT_EQ(content(dated()), "new");
    EXPECT_FALSE(fs::exists(part()));
  }
}

TEST_F(FileMovesHeld, ALongHoldFailsInTheSystemsWordsAndKeepsTheLastGoodFile) {
  Holder h(dated(), 5s);
  std::string why = platform::replace_file(part(), dated());
  EXPECT_EQ(why.rfind("MoveFileEx failed (", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("MoveFileEx failed (5): ").size()) << "the system's own text follows";
  EXPECT_EQ(content(dated()), "last good");
  EXPECT_TRUE(fs::exists(part()));
}

TEST_F(FileMovesHeld, RemovalWaitsOutAShortHoldAndNamesALongOne) {
  {
    Holder h(part(), 300ms);
    EXPECT_EQ(platform::remove_file(part()), "");
    EXPECT_FALSE(fs::exists(part()));
  }
  Holder h(dated(), 5s);
  std::string why = platform::remove_file(dated());
  EXPECT_EQ(why.rfind("DeleteFile failed (", 0), 0u) << why;
  EXPECT_TRUE(fs::exists(dated()));
}

}  // namespace
}  // namespace tovra::testing
