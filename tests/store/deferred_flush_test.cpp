// The keeper's checkpoint flushes the database file outside the Store lock; until that
// flush is made the log is never started afresh (its frames may be the only copy of
// the pages on the disk), and commits meanwhile go on at its end.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "store/deferred_flush.h"
#include "store/wal_keeper.h"
#include "tests/support/fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The salts of a log's header: a log started afresh gets new ones.
std::array<char, 8> log_salts(const std::string& db_path) {
  std::array<char, 8> salts{};
  std::ifstream in(db_path + "-wal", std::ios::binary);
  in.seekg(16);
  in.read(salts.data(), salts.size());
  EXPECT_TRUE(in.good()) << "no log header at " << db_path;
  return salts;
}

constexpr const char* FILL = "CREATE TABLE IF NOT EXISTS filler(b BLOB)";
constexpr const char* WRITE_PAGES =
    "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ?) "
    "INSERT INTO filler SELECT randomblob(3000) FROM n";

// The VFS alone, on a database of its own, driven as the keeper drives it.
class DeferredFlushVfs : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<SQLite::Database>(path(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 0,
                                             deferred_flush::vfs_name());
    db_->exec("PRAGMA journal_mode=WAL");
    db_->exec("PRAGMA wal_autocheckpoint=0");
    db_->exec(FILL);
  }
  std::string path() const { return (dir_.path() / "alone.db").string(); }
  void write(int pages) {
    SQLite::Statement w(*db_, WRITE_PAGES);
    w.bind(1, pages);
    w.exec();
  }
  // A passive checkpoint with the file's flush noted, not made: the log's pages.
  int deferred_checkpoint() {
    deferred_flush::FileFlush* flush = deferred_flush::of(db_->getHandle());
    flush->defer(true);
    int log = -1, done = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db_->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &done), SQLITE_OK);
    flush->defer(false);
    EXPECT_EQ(log, done) << "every page copied";
    return log;
  }
  int rows() { return db_->execAndGet("SELECT COUNT(*) FROM filler").getInt(); }

  TempDir dir_;
  std::unique_ptr<SQLite::Database> db_;
};

TEST_F(DeferredFlushVfs, UntilTheFlushIsMadeCommitsGoOnAtTheEndOfTheLog) {
  write(20);
  const auto salts = log_salts(path());
  const int log = deferred_checkpoint();
  deferred_flush::FileFlush* flush = deferred_flush::of(db_->getHandle());
  ASSERT_TRUE(flush->pending());
  write(5);
  write(5);
  // Not started afresh: the same header, and the log longer than before.
  EXPECT_EQ(log_salts(path()), salts);
  int grown = 0;
  sqlite3_wal_checkpoint_v2(db_->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &grown, nullptr);
  EXPECT_GT(grown, log);
  EXPECT_EQ(rows(), 30);
}

TEST_F(DeferredFlushVfs, OnceTheFlushIsMadeTheNextCommitStartsTheLogAfresh) {
  struct Case {
    const char* what;
    void (*flush)(sqlite3*, deferred_flush::FileFlush&);
  };
  const Case cases[] = {
      {"made through SQLite's own handle", [](sqlite3* db, deferred_flush::FileFlush&) {
         EXPECT_EQ(deferred_flush::flush_now(db), SQLITE_OK);
       }},
      {"made elsewhere and told", [](sqlite3*, deferred_flush::FileFlush& f) { f.made(f.noted()); }},
  };
  for (const Case& c : cases) {
    write(20);
    const auto salts = log_salts(path());
    deferred_checkpoint();
    deferred_flush::FileFlush* flush = deferred_flush::of(db_->getHandle());
    ASSERT_TRUE(flush->pending()) << c.what;
    c.flush(db_->getHandle(), *flush);
    EXPECT_FALSE(flush->pending()) << c.what;
    write(1);
    EXPECT_NE(log_salts(path()), salts) << c.what;
  }
}

TEST_F(DeferredFlushVfs, AFlushMadeBeforeALaterNoteDoesNotCoverIt) {
  write(10);
  deferred_checkpoint();
  deferred_flush::FileFlush* flush = deferred_flush::of(db_->getHandle());
  const std::uint64_t first = flush->noted();
  write(10);
  deferred_checkpoint();
  // The flush that began after the first note only: the second is still owed.
  flush->made(first);
  EXPECT_TRUE(flush->pending());
  flush->made(flush->noted());
  EXPECT_FALSE(flush->pending());
}

TEST_F(DeferredFlushVfs, ACheckpointNotDeferredFlushesAsSQLiteDoes) {
  write(10);
  deferred_checkpoint();
  deferred_flush::FileFlush* flush = deferred_flush::of(db_->getHandle());
  ASSERT_TRUE(flush->pending());
  write(10);
  // Copies the pages written since and flushes the file: what was owed is covered too.
  sqlite3_wal_checkpoint_v2(db_->getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  EXPECT_FALSE(flush->pending());
}

TEST_F(DeferredFlushVfs, ClosedWithAFlushOwedTheDatabaseIsWhole) {
  write(20);
  deferred_checkpoint();
  write(7);
  db_.reset();
  EXPECT_FALSE(fs::exists(path() + "-wal"));
  SQLite::Database again(path(), SQLite::OPEN_READONLY);
  EXPECT_EQ(again.execAndGet("PRAGMA quick_check").getString(), "ok");
  EXPECT_EQ(again.execAndGet("SELECT COUNT(*) FROM filler").getInt(), 27);
}

TEST(DeferredFlushOf, ADatabaseOpenedWithoutTheVfsHasNoFlushState) {
  TempDir dir;
  SQLite::Database db((dir.path() / "plain.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  EXPECT_EQ(deferred_flush::of(db.getHandle()), nullptr);
  EXPECT_EQ(deferred_flush::flush_now(db.getHandle()), SQLITE_OK);
}

// The Store's keeper: the flush outside the lock, the tills' commits meanwhile.
class KeeperFlush : public SandboxTest {
 protected:
  StoreDeps store_deps() override {
    StoreDeps d;
    d.before_database_flush = [this] {
      if (during_) during_();
    };
    return d;
  }
  void SetUp() override {
    SandboxTest::SetUp();
    store().q(FILL);
  }
  void write(int pages) { store().q(WRITE_PAGES, {pages}); }
  WalKeeper& keeper() { return StoreInternals::wal_keeper(store()); }
  deferred_flush::FileFlush& flush() {
    deferred_flush::FileFlush* f = deferred_flush::of(StoreInternals::handle(store()));
    EXPECT_NE(f, nullptr) << "the Store's database is opened through the VFS";
    return *f;
  }

  std::function<void()> during_;
};

TEST_F(KeeperFlush, TillsCommitWhileTheDatabaseFileIsFlushedAndTheLogStartsAfreshAfter) {
  const std::string path = store().db_path();
  bool called = false;
  std::array<char, 8> salts{};
  during_ = [&] {
    called = true;
    // The pages are copied and the lock let go; the file's flush is still owed.
    EXPECT_TRUE(flush().pending());
    salts = log_salts(path);
    write(10);
    EXPECT_EQ(log_salts(path), salts) << "a commit before the flush must not start the log afresh";
  };
  const std::int64_t made = keeper().checkpoints();
  write(WAL_CHECKPOINT_PAGES + 100);
  ASSERT_TRUE(keeper().wait_for(made + 1, 10s));
  ASSERT_TRUE(called);
  during_ = nullptr;
  EXPECT_FALSE(flush().pending());
  // The pages written during the flush are still to copy: the next checkpoint copies them
  // (and flushes); then a commit starts the log afresh.
  write(WAL_CHECKPOINT_PAGES + 100);
  ASSERT_TRUE(keeper().wait_for(made + 2, 10s));
  write(1);
  EXPECT_NE(log_salts(path), salts);
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM filler"), 2 * (WAL_CHECKPOINT_PAGES + 100) + 11);
  reopen();
  EXPECT_EQ(store().one("PRAGMA quick_check"), "ok");
  EXPECT_EQ(store().one("SELECT COUNT(*) FROM filler"), 2 * (WAL_CHECKPOINT_PAGES + 100) + 11);
}

}  // namespace
}  // namespace tovra::testing
