// The closing copy's mark: a start waits while it is held and goes on once it is given
// back; a missing mark is no mark, and waiting for one creates nothing.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <optional>

#include "platform/closing_lock.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ClosingLock, NoFileOrNoFolderIsNoMarkAndNothingIsMade) {
  TempDir dir;
  for (const fs::path& p : {dir.path() / "tovra.closing", dir.path() / "data" / "tovra.closing"}) {
    EXPECT_TRUE(platform::wait_closed(p.string(), 0ms)) << p;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "data"));
}

TEST(ClosingLock, AHeldMarkIsWaitedForUntilItIsGivenBack) {
  TempDir dir;
  const std::string mark = (dir.path() / "tovra.closing").string();
  std::optional<platform::ClosingLock> held(std::in_place, mark);
  EXPECT_TRUE(fs::exists(mark));
  EXPECT_FALSE(platform::wait_closed(mark, 0ms)) << "held: not closed";
  EXPECT_FALSE(platform::wait_closed(mark, 30ms)) << "still held when the wait gives up";

  auto waited = std::async(std::launch::async, [&] { return platform::wait_closed(mark, 60s); });
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout) << "waits while the mark is held";
  held.reset();
  EXPECT_TRUE(waited.get());
  EXPECT_TRUE(platform::wait_closed(mark, 0ms)) << "a mark left behind by an ended copy is free";
}

TEST(ClosingLock, ASecondMarkWaitsForTheFirst) {
  TempDir dir;
  const std::string mark = (dir.path() / "tovra.closing").string();
  std::optional<platform::ClosingLock> first(std::in_place, mark);
  std::atomic<bool> taken{false};
  auto second = std::async(std::launch::async, [&] {
    platform::ClosingLock l(mark);
    taken = true;
  });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  EXPECT_FALSE(taken);
  first.reset();
  second.get();
  EXPECT_TRUE(taken);
}

TEST(ClosingLock, AMarkThatCannotBeMadeIsAnError) {
  TempDir dir;
  EXPECT_THROW(platform::ClosingLock((dir.path() / "no-folder" / "tovra.closing").string()), std::system_error);
}

}  // namespace
}  // namespace tovra::testing
