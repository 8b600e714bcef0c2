// Renaming and removing files: the tries while another process holds a file, and the
// plain steps of this platform.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <vector>

#include "platform/file_moves.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using ms = std::chrono::milliseconds;

constexpr int kHeld = 32;
constexpr int kOther = 2;

// A step that fails with `codes` in turn, then succeeds; the waits between are kept.
struct Scripted {
  std::vector<int> codes;
  size_t calls = 0;
  std::vector<ms> waits;
  int run() {
    int c = calls < codes.size() ? codes[calls] : 0;
    ++calls;
    return c;
  }
  int retry() {
    return platform::retry_while_held([this] { return run(); }, [](int c) { return c == kHeld; }, 10, ms(25),
                                      [this](ms d) { waits.push_back(d); });
  }
};

TEST(RetryWhileHeld, WaitsGrowUntilTheHolderLetsGo) {
  struct Case {
    const char* name;
    std::vector<int> codes;
    int result;
    size_t calls;
    std::vector<ms> waits;
  };
  const Case cases[] = {
      {"done at once", {}, 0, 1, {}},
      {"let go after two", {kHeld, kHeld}, 0, 3, {ms(25), ms(50)}},
      {"another failure is not tried again", {kOther}, kOther, 1, {}},
      {"held, then another failure", {kHeld, kOther}, kOther, 2, {ms(25)}},
      {"let go on the last try", std::vector<int>(9, kHeld), 0, 10,
       {ms(25), ms(50), ms(75), ms(100), ms(125), ms(150), ms(175), ms(200), ms(225)}},
      {"held throughout: ten tries, no wait after the last", std::vector<int>(20, kHeld), kHeld, 10,
       {ms(25), ms(50), ms(75), ms(100), ms(125), ms(150), ms(175), ms(200), ms(225)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s{c.codes, 0, {}};
    EXPECT_EQ(s.retry(), c.result);
    EXPECT_EQ(s.calls, c.calls);
    EXPECT_EQ(s.waits, c.waits);
  }
}

TEST(FileMoves, ReplaceTakesThePlaceOfTheOldFile) {
  TempDir dir;
  std::ofstream(dir.path() / "new") << "new";
  std::ofstream(dir.path() / "old") << "old";
  EXPECT_EQ(platform::replace_file(dir.path() / "new", dir.path() / "old"), "");
  EXPECT_FALSE(fs::exists(dir.path() / "new"));
  std::ifstream in(dir.path() / "old");
  std::string got;
  in >> got;
  EXPECT_EQ(got, "new");
}

TEST(FileMoves, FailuresAreWordedAndAMissingFileIsNoFailureToRemove) {
  TempDir dir;
  EXPECT_NE(platform::replace_file(dir.path() / "absent", dir.path() / "target"), "");
  EXPECT_FALSE(fs::exists(dir.path() / "target"));
  EXPECT_EQ(platform::remove_file(dir.path() / "absent"), "");
  std::ofstream(dir.path() / "f") << "x";
  EXPECT_EQ(platform::remove_file(dir.path() / "f"), "");
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
  // A folder with something in it is not removed as a file.
  fs::create_directories(dir.path() / "d" / "inside");
  EXPECT_NE(platform::remove_file(dir.path() / "d"), "");
  EXPECT_TRUE(fs::exists(dir.path() / "d" / "inside"));
}

}  // namespace
}  // namespace tovra::testing
