// The write-ahead log is folded into the database by the Store's keeper thread, not by
// the commit that passes the threshold, in a pause of the commits or once the log reaches
// its ceiling, and the log stays bounded under steady writes.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/file_flush.h"
#include "platform/utf8_path.h"
#include "store/wal_keeper.h"
#include "tests/support/fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Checkpoints : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    store().q("CREATE TABLE IF NOT EXISTS filler(b BLOB)");
  }
  // One transaction of `pages` rows of nearly a page each.
  void write_pages(int pages) {
    store().q(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
        "INSERT INTO filler SELECT randomblob(3000) FROM n",
        {pages});
  }
  std::uintmax_t wal_bytes() {
    std::error_code ec;
    auto n = fs::file_size(store().db_path() + "-wal", ec);
    return ec ? 0 : n;
  }
  WalKeeper& keeper() { return StoreInternals::wal_keeper(store()); }
};

TEST_F(Checkpoints, CommitsLeaveTheCheckpointToTheKeeper) {
  // SQLite's own automatic checkpoint, which runs inside a commit, is off.
  EXPECT_EQ(store().one("PRAGMA wal_autocheckpoint"), 0);
  const std::int64_t before = keeper().checkpoints();
  write_pages(WAL_CHECKPOINT_PAGES / 2);
  // Below the threshold nothing is due: the keeper stays idle.
  EXPECT_FALSE(keeper().wait_for(before + 1, 300ms));
  write_pages(WAL_CHECKPOINT_PAGES);
  ASSERT_TRUE(keeper().wait_for(before + 1, 10s));
  // The pages are in the database file itself now, not only in the log.
  const std::uintmax_t page = store().one("PRAGMA page_size").get<std::uintmax_t>();
  EXPECT_GE(fs::file_size(store().db_path()), page * WAL_CHECKPOINT_PAGES * 3 / 2);
}

// Before each checkpoint the log is flushed through a handle of our own, outside the
// Store lock, while SQLite holds the file open and goes on writing it.
TEST_F(Checkpoints, TheLogIsFlushedThroughAHandleOfOurOwnWhileSQLiteWritesIt) {
  const fs::path log = platform::path_from_utf8(store().db_path() + "-wal");
  write_pages(50);
  EXPECT_EQ(platform::flush_file(log), "");
  write_pages(50);
  EXPECT_EQ(platform::flush_file(log), "");
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM filler"), 100);
  // Closed, the Store folds the log in and removes it, our handle long gone.
  reopen();
  EXPECT_FALSE(fs::exists(log) && fs::file_size(log) > 0);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM filler"), 100);
  EXPECT_NE(platform::flush_file(log.parent_path() / "missing-wal"), "");
}

TEST_F(Checkpoints, TheLogStaysBoundedUnderSteadyWrites) {
  const int round_pages = WAL_CHECKPOINT_PAGES + 200;
  for (int round = 1; round <= 15; ++round) {
    const std::int64_t made = keeper().checkpoints();
    write_pages(round_pages);
    ASSERT_TRUE(keeper().wait_for(made + 1, 10s)) << "round " << round;
  }
  // The log is written again from its start after each checkpoint: it holds about one
  // round, not fifteen.
  const std::uintmax_t page = store().one("PRAGMA page_size").get<std::uintmax_t>();
  EXPECT_LT(wal_bytes(), 3u * round_pages * (page + 24));
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM filler"), 15 * round_pages);
}

TEST_F(Checkpoints, CloseFoldsTheLogIntoTheDatabase) {
  write_pages(WAL_CHECKPOINT_PAGES / 2);  // below the threshold: left to the close
  const std::string path = store().db_path();
  store_.reset();
  EXPECT_FALSE(fs::exists(path + "-wal"));
  SQLite::Database db(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(db.execAndGet("PRAGMA quick_check").getString(), "ok");
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM filler").getInt(), WAL_CHECKPOINT_PAGES / 2);
}

TEST_F(Checkpoints, TheLogWaitsWhileABackupRunsAndIsFoldedInAfterIt) {
  // A checkpoint's flush under the Store lock would wait behind the backup's writes.
  const std::uintmax_t page = store().one("PRAGMA page_size").get<std::uintmax_t>();
  std::uintmax_t during = 0;
  BackupSteps steps;
  steps.pages = 4;
  bool written = false;
  steps.pause = [&] {
    if (written) return;
    written = true;
    const std::int64_t made = keeper().checkpoints();
    write_pages(WAL_CHECKPOINT_PAGES + 200);
    ASSERT_TRUE(keeper().wait_for(made + 1, 10s));
    during = fs::file_size(store().db_path());
  };
  store().backup(14, steps);
  ASSERT_TRUE(written);
  EXPECT_LT(during, page * WAL_CHECKPOINT_PAGES) << "no checkpoint while the backup ran";
  const std::int64_t made = keeper().checkpoints();
  write_pages(1);
  ASSERT_TRUE(keeper().wait_for(made + 1, 10s));
  EXPECT_GE(fs::file_size(store().db_path()), page * WAL_CHECKPOINT_PAGES);
}

// Once the copy is made, the backup reads it whole to check it and frees the blocks of the
// copy it replaces: a checkpoint waits for that too.
TEST_F(Checkpoints, TheLogWaitsUntilTheBackupsCopyIsInPlace) {
  const std::uintmax_t page = store().one("PRAGMA page_size").get<std::uintmax_t>();
  std::uintmax_t during = 0;
  BackupSteps steps;
  steps.before_put_in_place = [&] {
    const std::int64_t made = keeper().checkpoints();
    write_pages(WAL_CHECKPOINT_PAGES + 200);
    ASSERT_TRUE(keeper().wait_for(made + 1, 10s));
    during = fs::file_size(store().db_path());
  };
  store().backup(14, steps);
  EXPECT_GT(during, 0U);
  EXPECT_LT(during, page * WAL_CHECKPOINT_PAGES) << "no checkpoint before the copy was in place";
  const std::int64_t made = keeper().checkpoints();
  write_pages(1);
  ASSERT_TRUE(keeper().wait_for(made + 1, 10s));
  EXPECT_GE(fs::file_size(store().db_path()), page * WAL_CHECKPOINT_PAGES);
}

// The keeper alone, with a checkpoint that only counts.
struct CountingKeeper {
  CountingKeeper(int threshold, int ceiling, std::chrono::milliseconds pause)
      : keeper([this] { ++made; }, threshold, ceiling, pause) {}
  std::atomic<int> made{0};
  WalKeeper keeper;
};

TEST(WalKeeper, ADueCheckpointWaitsForAPauseOfTheCommits) {
  CountingKeeper k(100, 1000, 1h);
  k.keeper.committed(500);
  k.keeper.committed(900);
  // Commits keep coming (the pause of an hour never passes): the tills are left alone.
  EXPECT_FALSE(k.keeper.wait_for(1, 300ms));
  EXPECT_EQ(k.made, 0);
}

TEST(WalKeeper, ThePauseOrTheCeilingBringsTheCheckpoint) {
  struct Case {
    const char* what;
    std::chrono::milliseconds pause;
    int pages;
  };
  for (const Case& c : {Case{"a pause after a commit over the threshold", 20ms, 150},
                        Case{"a commit that reaches the ceiling, in no pause", 1h, 1000},
                        Case{"a commit over the ceiling, in no pause", 1h, 5000}}) {
    CountingKeeper k(100, 1000, c.pause);
    k.keeper.committed(c.pages);
    EXPECT_TRUE(k.keeper.wait_for(1, 10s)) << c.what;
    EXPECT_EQ(k.made, 1) << c.what;
  }
}

TEST(WalKeeper, ClosingEndsTheWaitForAPause) {
  // The keeper waits an hour for a pause; closing the Store does not.
  auto k = std::make_unique<CountingKeeper>(100, 1000, 1h);
  k->keeper.committed(500);
  k.reset();
}

}  // namespace
}  // namespace tovra::testing
