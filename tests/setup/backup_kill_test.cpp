// A backup killed part-way (the PC switched off, the process ended) never leaves a
// broken file under a dated name, never spoils an earlier copy of the same day and never
// touches the live database. The backup runs in a helper process that is killed while it
// copies a database of about 100 MB.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

class KilledBackup : public SandboxTest {
 protected:
  fs::path folder() { return fs::path(store().data_dir()) / "backups"; }
  fs::path dated() { return folder() / "tovra_20250310.db"; }
  fs::path part() { return folder() / "tovra_20250310.db.part"; }

  // About 100 MB of sale lines, written in one statement.
  void fill() {
    store().q(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
        "INSERT INTO sale_items(sale_id, name, qty, price, total) "
        "SELECT printf('%016d', x), hex(randomblob(480)), 1, 1, 1 FROM n");
    store().q("PRAGMA wal_checkpoint(TRUNCATE)");
    bytes_ = store().one("PRAGMA page_count").get<std::int64_t>() * store().one("PRAGMA page_size").get<std::int64_t>();
  }

  // Runs one backup in a child process with its own connection; kills it once the
  // temporary copy holds `share` of the database's size (never, when `share` is 0).
  // Gives whether the child was killed before it ended by itself.
  bool backup_in_child(double share) {
    store_.reset();  // no connection is carried across the fork
    pid_t pid = fork();
    if (pid == 0) {
      int rc = 0;
      try {
        Store st;
        st.backup();
      } catch (...) {
        rc = 1;
      }
      _exit(rc);
    }
    bool killed = false;
    int status = 0;
    for (;;) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      std::error_code ec;
      auto size = fs::file_size(part(), ec);
      if (share > 0 && !ec && static_cast<double>(size) >= share * static_cast<double>(bytes_)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        killed = WIFSIGNALED(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!killed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return killed;
  }

  // Every dated file opens on its own and passes the quick check; gives their count.
  int check_dated_files() {
    int n = 0;
    for (auto& e : fs::directory_iterator(folder())) {
      std::string name = e.path().filename().string();
      if (name.rfind("tovra_", 0) != 0 || name.size() < 4 || name.substr(name.size() - 3) != ".db") continue;
      ++n;
      SQLite::Database copy(e.path().string(), SQLite::OPEN_READONLY);
      EXPECT_EQ(copy.execAndGet("PRAGMA quick_check").getString(), "ok") << name;
    }
    return n;
  }

  std::string marker_in(const fs::path& db) {
    SQLite::Database copy(db.string(), SQLite::OPEN_READONLY);
    return copy.execAndGet("SELECT v FROM meta WHERE k = 'marker'").getString();
  }

  void live_database_untouched(const std::string& marker) {
    EXPECT_EQ(store().one("PRAGMA quick_check"), "ok");
    EXPECT_EQ(store().one("SELECT COUNT(*) FROM sale_items"), 100000);
    EXPECT_EQ(store().meta("marker"), marker);
  }

  std::int64_t bytes_ = 0;
};

TEST_F(KilledBackup, DatedFilesAreAlwaysWholeAndAnEarlierCopyOfTheDaySurvives) {
  fill();
  store().set_meta("marker", "first");
  fs::create_directories(folder());

  // The day's first backup, killed during the copy: no dated file at all.
  ASSERT_TRUE(backup_in_child(0.3));
  EXPECT_EQ(check_dated_files(), 0);
  live_database_untouched("first");

  // A whole backup, in spite of the temporary copy left behind.
  ASSERT_FALSE(backup_in_child(0));
  EXPECT_EQ(check_dated_files(), 1);
  EXPECT_EQ(marker_in(dated()), "first");
  EXPECT_FALSE(fs::exists(part()));

  // Overwrites of that copy, killed at several points: the earlier copy stays.
  store().set_meta("marker", "second");
  for (double share : {0.05, 0.6, 0.95}) {
    SCOPED_TRACE(share);
    ASSERT_TRUE(backup_in_child(share));
    EXPECT_EQ(check_dated_files(), 1);
    EXPECT_EQ(marker_in(dated()), "first");
    live_database_untouched("second");
  }

  // The next backup replaces it and clears what the killed ones left.
  store().backup();
  EXPECT_EQ(check_dated_files(), 1);
  EXPECT_EQ(marker_in(dated()), "second");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tovra_20250310.db"});
}

}  // namespace
}  // namespace tovra::testing
#endif
