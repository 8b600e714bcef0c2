// Dated backups: the copy, the same-day overwrite, thinning by name and failures.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <atomic>
#include <future>
#include <iterator>
#include <fstream>
#include <thread>

#include "common/api_error.h"
#include "tests/setup/owner_fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

class Backup : public OwnerTest {
 protected:
  fs::path folder() { return fs::path(store().data_dir()) / "backups"; }
  void touch(const std::string& name, const std::string& content = "old copy") {
    fs::create_directories(folder());
    std::ofstream(folder() / name) << content;
  }
  // Names in the backup folder, sorted.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // 14 standard copies of the 14 days before 10 March 2025.
  std::vector<std::string> fourteen_earlier_days() {
    std::vector<std::string> out;
    for (int d = 24; d <= 28; ++d) out.push_back("tovra_202502" + std::to_string(d) + ".db");
    for (int d = 1; d <= 9; ++d) out.push_back("tovra_2025030" + std::to_string(d) + ".db");
    for (auto& n : out) touch(n);
    return out;
  }
  static std::string check(SQLite::Database& db) {
    return db.execAndGet("PRAGMA integrity_check").getString();
  }
};

TEST_F(Backup, WritesACompleteStandaloneCopyAndRecordsTheTime) {
  add_staff("Aynur", "kassir", "5678");
  std::string path = store().backup();
  EXPECT_EQ(path, (fs::path(store().data_dir()) / "backups" / "tovra_20250310.db").string());
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 09:03:07");

  // Nothing but the file itself: no log or shared-memory files beside it.
  EXPECT_EQ(names(), std::vector<std::string>{"tovra_20250310.db"});
  SQLite::Database copy(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(check(copy), "ok");
  EXPECT_EQ(copy.execAndGet("PRAGMA journal_mode").getString(), "delete");
  EXPECT_EQ(copy.execAndGet("SELECT v FROM meta WHERE k = 'phone'").getString(), "994501234567");
  EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM staff").getInt(), 2);

  // The Store's own connection stays open and usable.
  auto [code, r] = call(R"({"a": "boot"})", owner());
  EXPECT_EQ(code, 200) << text(r);
}

TEST_F(Backup, ASecondBackupTheSameDayReplacesTheFirst) {
  store().backup();
  add_staff("Aynur", "kassir", "5678");
  set_time("2025-03-10 23:59:59");
  std::string path = store().backup();
  EXPECT_EQ(names(), std::vector<std::string>{"tovra_20250310.db"});
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 23:59:59");
  SQLite::Database copy(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(check(copy), "ok");
  EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM staff").getInt(), 2);

  set_time("2025-03-11 00:00:00");
  EXPECT_EQ(fs::path(store().backup()).filename(), "tovra_20250311.db");
  EXPECT_EQ(names(), (std::vector<std::string>{"tovra_20250310.db", "tovra_20250311.db"}));
}

TEST_F(Backup, AShrunkDatabaseOverwritesALargerCopyCompletely) {
  store().q("CREATE TABLE filler(b BLOB)");
  for (int k = 0; k < 50; ++k) store().q("INSERT INTO filler VALUES (zeroblob(20000))");
  std::string path = store().backup();
  auto big = fs::file_size(path);
  store().q("DROP TABLE filler");
  store().q("VACUUM");
  store().backup();
  EXPECT_LT(fs::file_size(path), big / 4);
  SQLite::Database copy(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(check(copy), "ok");
  EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE name = 'filler'").getInt(), 0);
}

TEST_F(Backup, KeepsTheNewestFourteenByName) {
  auto old = fourteen_earlier_days();
  touch("tovra_20250101.db.bak");
  touch("notes.txt");
  touch("TOVRA_20200101.db");
  touch("tovra_20200101.DB");  // the same file where names ignore case (Windows)
  std::vector<std::string> expected = names();
  ASSERT_EQ(expected.size(), fs::exists(folder() / "tovra_20200101.db") ? 17u : 18u);
  // Only the oldest copy of the standard name goes; the others stay, whatever their case.
  expected.erase(std::find(expected.begin(), expected.end(), old.front()));
  expected.push_back("tovra_20250310.db");
  std::sort(expected.begin(), expected.end());
  store().backup();
  EXPECT_EQ(names(), expected);
}

TEST_F(Backup, FourteenOrFewerDeleteNothing) {
  auto old = fourteen_earlier_days();
  fs::remove(folder() / old[0]);
  store().backup();
  EXPECT_EQ(names().size(), 14u);
  EXPECT_TRUE(fs::exists(folder() / old[1]));
}

TEST_F(Backup, ANonStandardNameSortsLastAndStays) {
  // "tovra_old.db" belongs to the set and sorts after every dated name, so only 13
  // dated copies remain beside it. Thinning reads names, never file times.
  auto old = fourteen_earlier_days();
  touch("tovra_old.db");
  fs::last_write_time(folder() / "tovra_old.db", fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  store().backup();
  std::vector<std::string> expected(old.begin() + 2, old.end());
  expected.push_back("tovra_20250310.db");
  expected.push_back("tovra_old.db");
  EXPECT_EQ(names(), expected);
}

TEST_F(Backup, AnUndeletableOldCopyIsSkippedAndTheBackupSucceeds) {
  auto old = fourteen_earlier_days();
  // Folders named like backup files cannot be deleted as files (even by root); one
  // of them is empty, which a careless remove would take.
  fs::create_directories(folder() / "tovra_20240101.db" / "inside");
  fs::create_directories(folder() / "tovra_20240102.db");
  store().backup();
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 09:03:07");
  EXPECT_TRUE(fs::is_directory(folder() / "tovra_20240101.db" / "inside"));
  EXPECT_TRUE(fs::is_directory(folder() / "tovra_20240102.db"));
  // The next names were still tried: the oldest dated file went.
  EXPECT_FALSE(fs::exists(folder() / old[0]));
  EXPECT_TRUE(fs::exists(folder() / old[1]));
  EXPECT_EQ(names().size(), 16u);
}

TEST_F(Backup, AFolderThatCannotBeMadeFailsAndRecordsNothing) {
  store().set_meta("last_backup", "2025-03-09 10:00:00");
  std::ofstream(folder()) << "a file where the folder should be";
  try {
    store().backup();
    FAIL() << "the backup succeeded";
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), FailureKind::os);
    EXPECT_NE(std::string(e.what()).find("backups"), std::string::npos) << e.what();
  }
  EXPECT_EQ(store().meta("last_backup"), "2025-03-09 10:00:00");
  EXPECT_TRUE(fs::is_regular_file(folder()));
}

TEST_F(Backup, AFailedCopyDeletesNothingAndRecordsNothing) {
  auto old = fourteen_earlier_days();
  touch("tovra_20250201.db");
  store().set_meta("last_backup", "2025-03-09 10:00:00");
  // Today's file cannot be written: a folder stands in its place.
  fs::create_directories(folder() / "tovra_20250310.db" / "x");
  auto before = names();
  try {
    store().backup();
    FAIL() << "the backup succeeded";
  } catch (const Failure& e) {
    // The copy is made under a temporary name; putting it in place is what fails.
    EXPECT_EQ(e.kind(), FailureKind::os);
    EXPECT_NE(std::string(e.what()).find("tovra_20250310.db"), std::string::npos) << e.what();
  }
  EXPECT_EQ(store().meta("last_backup"), "2025-03-09 10:00:00");
  EXPECT_EQ(names(), before);
  // The Store carries on.
  EXPECT_EQ(call(R"({"a": "boot"})", owner()).first, 200);
}

TEST_F(Backup, ASideFileThatCannotBeRemovedFailsTheBackupAndKeepsTheLastGoodCopy) {
  touch("tovra_20250310.db", "last good");
  store().set_meta("last_backup", "2025-03-10 08:00:00");
  // Stands where the dated file's journal would be, and cannot be removed as a file: a
  // journal that stayed would be played into the new copy.
  fs::create_directories(folder() / "tovra_20250310.db-journal" / "x");
  try {
    store().backup();
    FAIL() << "the backup succeeded";
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), FailureKind::os);
    EXPECT_EQ(std::string(e.what()).rfind("backup side file cannot be removed: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("tovra_20250310.db-journal: "), std::string::npos) << e.what();
  }
  std::ifstream kept(folder() / "tovra_20250310.db");
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "last good");
  EXPECT_FALSE(fs::exists(folder() / "tovra_20250310.db.part")) << "the new copy is not left behind";
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 08:00:00");
}

TEST_F(Backup, TemporaryCopiesThatKilledBackupsLeftAreRemovedAndNoOtherFile) {
  for (const char* n : {"tovra_20250310.db.part", "tovra_20250310.db.part-journal", "tovra_20250302.db.part",
                        "tovra_20250302.db.part-journal", "tovra_20250101.db.bak", "tovra_x.db.partial",
                        "notes.db.part", "tovra_20250309.db"})
    touch(n, "half a copy");
  std::string path = store().backup();
  EXPECT_EQ(names(), (std::vector<std::string>{"notes.db.part", "tovra_20250101.db.bak", "tovra_20250309.db",
                                               "tovra_20250310.db", "tovra_x.db.partial"}));
  SQLite::Database copy(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(check(copy), "ok");
}

TEST_F(Backup, AJournalLeftBesideTheDatedFileIsNotPlayedIntoTheNewCopy) {
  // A hot journal of another database, as a copy killed by an older version left one.
  fs::create_directories(folder());
  const fs::path other = fs::path(store().data_dir()) / "other.db";
  {
    SQLite::Database db(other.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("PRAGMA journal_mode=DELETE");
    db.exec("CREATE TABLE t(b BLOB)");
    db.exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
            "INSERT INTO t SELECT randomblob(1000) FROM n");
    db.exec("PRAGMA cache_size=1");
    db.exec("BEGIN");
    db.exec("UPDATE t SET b = randomblob(1000)");  // spills: the journal holds the old pages
    fs::copy_file(other.string() + "-journal", folder() / "tovra_20250310.db-journal");
    db.exec("ROLLBACK");
  }
  add_staff("Aynur", "kassir", "5678");
  std::string path = store().backup();
  EXPECT_EQ(names(), std::vector<std::string>{"tovra_20250310.db"});
  SQLite::Database copy(path, SQLite::OPEN_READWRITE);
  EXPECT_EQ(check(copy), "ok");
  EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM staff").getInt(), 2);
}

TEST_F(Backup, TheCopyHoldsACommittedStateWhileAnotherThreadWrites) {
  // Each transaction writes a sale and its line; a copy must never hold one without
  // the other, and must be a sound database.
  std::atomic<bool> stop{false};
  std::atomic<int> written{0};
  std::thread writer([&] {
    for (int n = 1; !stop; ++n) {
      ImmediateTransaction tx(store());
      std::string id = "s" + std::to_string(1000000000000000LL + n).substr(1);
      store().q("INSERT INTO sales(id, no, method, subtotal, total, created_at, received_at) "
                "VALUES (?, ?, 'nagd', 1, 1, '2025-03-10 09:00:00', '2025-03-10 09:00:00')",
                {id, n});
      // The transaction stays open a while, as an action's does, between its writes.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      store().q("INSERT INTO sale_items(sale_id, name, qty, price, total) VALUES (?, 'Dönər', 1, 1, 1)", {id});
      tx.commit();
      written = n;
      // Like a till between requests; a mutex is not fair to a thread that never pauses.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  struct Join {  // stops the writer however the test leaves
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } join{stop, writer};
  while (written < 50) std::this_thread::yield();
  for (int round = 0; round < 10; ++round) {
    int before = written;
    std::string path;
    // A copy that meets an open transaction on the connection fails; under the lock
    // it never does.
    ASSERT_NO_THROW(path = store().backup());
    SQLite::Database copy(path, SQLite::OPEN_READONLY);
    EXPECT_EQ(check(copy), "ok");
    int sales = copy.execAndGet("SELECT COUNT(*) FROM sales").getInt();
    EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM sale_items").getInt(), sales);
    EXPECT_GE(sales, before);
    EXPECT_EQ(copy.execAndGet("SELECT COALESCE(MAX(no), 0) FROM sales").getInt(), sales);
    int until = written + 10;
    while (written < until) std::this_thread::yield();
  }
  stop = true;
  writer.join();
  EXPECT_GT(store().one("SELECT COUNT(*) FROM sales").get<int>(), 50);
}

TEST_F(Backup, WritesMadeBetweenStepsReachTheCopy) {
  // Enough pages for a few dozen steps of four.
  store().set_meta("big", std::string(200000, 'a'));
  const int steps_needed = (store().one("PRAGMA page_count").get<int>() + 3) / 4;
  const int early = 2, late = steps_needed - 2;
  int pauses = 0;
  bool lock_free = true;
  BackupSteps steps;
  steps.pages = 4;
  steps.pause = [&] {
    ++pauses;
    // Another thread finds the lock free and writes: once early, once late in the copy.
    lock_free = lock_free && std::async(std::launch::async, [&] {
                               std::unique_lock l(store().lock(), std::try_to_lock);
                               return l.owns_lock();
                             }).get();
    if (pauses == early || pauses == late)
      std::async(std::launch::async, [&, n = pauses] {
        store().set_meta("big", std::string(200000, n == early ? 'b' : 'c'));
        ok(act("product_save", {{"p", {{"name", "Ayran " + std::to_string(n)}}}}));
      }).get();
  };
  const std::string path = store().backup(14, steps);
  EXPECT_GE(pauses, late);
  EXPECT_TRUE(lock_free) << "the lock was held between steps";

  SQLite::Database copy(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(check(copy), "ok");
  const std::string big = copy.execAndGet("SELECT v FROM meta WHERE k = 'big'").getString();
  EXPECT_TRUE(big == std::string(200000, 'c')) << "the last write is not in the copy";
  EXPECT_EQ(copy.execAndGet("SELECT group_concat(name, ',') FROM (SELECT name FROM products ORDER BY id)").getString(),
            "Ayran " + std::to_string(early) + ",Ayran " + std::to_string(late));
}

TEST_F(Backup, ACopyFlushedAsItGrowsIsWholeAndCarriesTheWritesMadeBetweenFlushes) {
  // About 12 MB: the copy, flushed every 4 MB as it grows, is flushed several times
  // before its last step.
  for (int k = 0; k < 60; ++k) store().set_meta("big" + std::to_string(k), std::string(200000, 'a'));
  ASSERT_GT(store().one("PRAGMA page_count").get<int>(), 2 * 1024 + 512);
  int pauses = 0;
  BackupSteps steps;  // the program's own step size
  steps.pause = [&] {
    if (++pauses == 4)
      std::async(std::launch::async, [&] { store().set_meta("big0", std::string(200000, 'z')); }).get();
  };
  const std::string path = store().backup(14, steps);
  ASSERT_GE(pauses, 4);
  SQLite::Database copy(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(check(copy), "ok");
  EXPECT_EQ(copy.execAndGet("SELECT COUNT(*) FROM meta WHERE k LIKE 'big%'").getInt(), 60);
  EXPECT_TRUE(copy.execAndGet("SELECT v FROM meta WHERE k = 'big0'").getString() == std::string(200000, 'z'))
      << "the write after the copy's first flushes is not in it";
  EXPECT_FALSE(fs::exists(path + ".part"));
}

TEST_F(Backup, AFailureBetweenStepsLeavesTheDatedFileAsItWas) {
  store().set_meta("big", std::string(100000, 'a'));
  const std::string path = store().backup();
  std::ifstream in(path, std::ios::binary);
  const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  const std::string recorded = store().meta("last_backup");
  store().set_meta("big", std::string(100000, 'b'));

  BackupSteps steps;
  steps.pages = 4;
  int pauses = 0;
  steps.pause = [&] {
    if (++pauses == 3) throw Failure(FailureKind::os, "stopped half-way");
  };
  EXPECT_THROW(store().backup(14, steps), Failure);

  {
    // Closed before the next backup: an open file cannot be replaced on Windows.
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before);
  }
  EXPECT_EQ(names(), std::vector<std::string>{"tovra_20250310.db"}) << "no temporary copy is left";
  EXPECT_EQ(store().meta("last_backup"), recorded);
  // The Store and the next backup carry on.
  EXPECT_EQ(call(R"({"a": "boot"})", owner()).first, 200);
  SQLite::Database copy(store().backup(), SQLite::OPEN_READONLY);
  EXPECT_TRUE(copy.execAndGet("SELECT v FROM meta WHERE k = 'big'").getString() == std::string(100000, 'b'));
}

}  // namespace
}  // namespace tovra::testing
