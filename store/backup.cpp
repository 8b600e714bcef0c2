// Dated copies of the shop database in the folder `backups`, the newest 14 kept; each
// is written under a temporary name and renamed into place only once it is whole.
#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/api_error.h"
#include "common/clock.h"
#include "platform/file_flush.h"
#include "platform/file_moves.h"
#include "platform/utf8_path.h"
#include "store/meta_keys.h"
#include "store/store.h"

namespace tovra {

namespace fs = std::filesystem;

namespace {

// The backup set: every name that begins "tovra_" and ends ".db", letter case exact.
bool in_backup_set(const std::string& name) {
  return name.size() >= 9 && name.compare(0, 6, "tovra_") == 0 &&
         name.compare(name.size() - 3, 3, ".db") == 0;
}

std::string backup_file_name() {
  std::string day = now().substr(0, 10);  // "%Y-%m-%d"
  day.erase(std::remove(day.begin(), day.end(), '-'), day.end());
  return "tovra_" + day + ".db";
}

[[noreturn]] void os_failure(const std::string& what, const fs::path& p, const std::string& why) {
  throw Failure(FailureKind::os, what + ": " + platform::utf8_of(p) + ": " + why);
}

[[noreturn]] void os_failure(const std::string& what, const fs::path& p, const std::error_code& ec) {
  os_failure(what, p, ec.message());
}

// A copy is written under the dated name and this ending, and renamed over the dated
// name only once it is whole, so a dated file is always a complete database. The
// ending keeps it out of the backup set.
constexpr const char* PART = ".part";

// The copy is flushed to the disk whenever it has grown by this many pages (4 MB of 4 KB
// pages), with the Store lock let go. Left to the end, the flush of a copy of hundreds of
// megabytes keeps the disk busy for a second or more, and a till's write of the log
// meanwhile waited up to 0.6 s under the lock (five-year shop, 2 cores: a fifth of the
// backups kept a till over 100 ms; in 4 MB flushes, none, worst 14 ms, the backup 10-20%
// longer).
constexpr int COPY_FLUSH_PAGES = 1024;

// A temporary copy of any day, or the journal SQLite keeps beside one while writing it,
// that a backup killed part-way left behind.
bool is_partial_copy(const std::string& name) {
  if (name.compare(0, 6, "tovra_") != 0) return false;
  for (const char* tail : {".db.part", ".db.part-journal", ".db.part-wal", ".db.part-shm"}) {
    std::string t(tail);
    if (name.size() > t.size() + 6 && name.compare(name.size() - t.size(), t.size(), t) == 0) return true;
  }
  return false;
}

// Removes the files SQLite may keep beside a database file. One that stays would be
// played into the next database of that name, so failing to remove it fails the backup.
void remove_sidecars(const fs::path& db) {
  for (const char* s : {"-journal", "-wal", "-shm"}) {
    fs::path side = platform::path_from_utf8(platform::utf8_of(db) + s);
    std::string why = platform::remove_file(side);
    if (!why.empty()) os_failure("backup side file cannot be removed", side, why);
  }
}

// Copies every page of the Store's main database into the file at `target`, a bounded
// number of pages at a time. The Store lock is held for one step only, so that tills are
// served between steps; SQLite carries their writes, made on the same connection, into
// the copy as well, so the copy ends as the database is when the last step ends.
void copy_database(SQLite::Database& source, StoreLock& lock, const fs::path& target,
                   const BackupSteps& steps) {
  try {
    SQLite::Database copy(platform::utf8_of(target), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // The last step commits the copy under the Store lock; flushing a copy of hundreds of
    // megabytes to the disk there would hold every till. It is flushed as it grows, and
    // once more below.
    copy.exec("PRAGMA synchronous=OFF");
    sqlite3_backup* job = [&] {
      std::lock_guard g(lock);
      return sqlite3_backup_init(copy.getHandle(), "main", source.getHandle(), "main");
    }();
    if (!job) throw Failure(FailureKind::database, "backup not started: " + platform::utf8_of(target) + ": " + copy.getErrorMsg());
    // Ends the job under the lock, also when a step or a pause fails: it is linked into
    // the source connection, which tills are using.
    struct Finish {
      StoreLock& lock;
      sqlite3_backup* job;
      int finish() {
        std::lock_guard g(lock);
        int rc = sqlite3_backup_finish(job);
        job = nullptr;
        return rc;
      }
      ~Finish() {
        if (job) finish();
      }
    } finish{lock, job};
    const int pages = std::max(steps.pages, 1);
    int copied_at_flush = 0;
    for (;;) {
      int rc, copied;
      {
        std::lock_guard g(lock);
        rc = sqlite3_backup_step(job, pages);
        copied = sqlite3_backup_pagecount(job) - sqlite3_backup_remaining(job);
      }
      if (rc == SQLITE_DONE) break;
      // Busy or locked (another program holds the file) leaves the copy unfinished; that
      // is a failure, not a backup.
      if (rc != SQLITE_OK)
        throw Failure(FailureKind::database, "backup not finished: " + platform::utf8_of(target) + ": " + sqlite3_errstr(rc));
      // Outside the lock. A flush that fails here is made again by the last one, whose
      // failure fails the backup.
      if (copied - copied_at_flush >= COPY_FLUSH_PAGES) {
        platform::flush_file(target);
        copied_at_flush = copied;
      }
      if (steps.pause) steps.pause();
    }
    if (int rc = finish.finish(); rc != SQLITE_OK)
      throw Failure(FailureKind::database, "backup not finished: " + platform::utf8_of(target) + ": " + sqlite3_errstr(rc));
    // The copy carries the write-ahead-log mark of the source; a plain rollback
    // journal makes it one self-contained file that opens anywhere, read-only too.
    copy.exec("PRAGMA journal_mode=DELETE");
    // With no lock held: a write of the header, committed with full syncing, puts the
    // whole copy on the disk before it may replace the dated file.
    copy.exec("PRAGMA synchronous=FULL");
    copy.exec("PRAGMA user_version = " + std::to_string(copy.execAndGet("PRAGMA user_version").getInt()));
  } catch (const SQLite::Exception& e) {
    throw Failure(FailureKind::database, "backup failed: " + platform::utf8_of(target) + ": " + e.what());
  }
  // `copy` is closed on leaving the block, also when the copy failed.
}

// The copy at `p` opens on its own and passes SQLite's quick check.
void check_whole(const fs::path& p) {
  std::string verdict;
  try {
    SQLite::Database copy(platform::utf8_of(p), SQLite::OPEN_READONLY);
    SQLite::Statement check(copy, "PRAGMA quick_check");
    while (check.executeStep()) verdict += (verdict.empty() ? "" : "; ") + check.getColumn(0).getString();
  } catch (const SQLite::Exception& e) {
    verdict = e.what();
  }
  if (verdict != "ok") throw Failure(FailureKind::database, "backup copy is damaged: " + platform::utf8_of(p) + ": " + verdict);
}

// Deletes all but the last `keep` names of the backup set, by name order only, and the
// temporary copies that killed backups left behind. A name that cannot be deleted
// stays, and the next one is tried.
void thin_backups(const fs::path& folder, int keep) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) os_failure("backup folder cannot be listed", folder, ec);
  for (; it != end; it.increment(ec)) {
    if (ec) os_failure("backup folder cannot be listed", folder, ec);
    std::string name = platform::utf8_of(it->path().filename());
    if (in_backup_set(name)) names.push_back(std::move(name));
    else if (is_partial_copy(name) && !fs::is_directory(it->symlink_status(ec))) platform::remove_file(it->path());
  }
  std::sort(names.begin(), names.end());
  if (names.size() <= static_cast<size_t>(keep)) return;
  names.resize(names.size() - static_cast<size_t>(keep));
  for (const std::string& name : names) {
    fs::path p = folder / name;
    std::error_code del;
    // Only files go: a folder of that name is never removed, even when empty.
    if (fs::is_directory(fs::symlink_status(p, del))) continue;
    platform::remove_file(p);
  }
}

}  // namespace

std::string Store::backup_dir() const { return platform::utf8_of(platform::path_from_utf8(dir_) / "backups"); }

void BackupSteps::short_pause() {
  // Long enough for a thread waiting on the lock to take it before the next step does.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string Store::backup(int keep) { return backup(keep, BackupSteps{}); }

std::string Store::backup(int keep, const BackupSteps& steps) {
  keep = std::max(keep, 1);
  const fs::path folder = platform::path_from_utf8(backup_dir());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) os_failure("backup folder cannot be created", folder, ec);
  const fs::path target = folder / backup_file_name();
  const fs::path part = platform::path_from_utf8(platform::utf8_of(target) + PART);

  std::lock_guard one_at_a_time(backup_lock_);
  // A temporary copy of today that a killed backup left is started afresh.
  if (std::string why = platform::remove_file(part); !why.empty())
    os_failure("backup copy cannot be started afresh", part, why);
  remove_sidecars(part);
  // The log's checkpoints wait from the first step to the last file removed: the copy's
  // check reads it whole, and putting it in place frees the blocks of the copy it
  // replaces (a five-year shop: 600 MB, 0.4-0.6 s). A checkpoint made meanwhile held the
  // lock 163 ms for 5,100 pages; once the copy is in place, 20-25 ms for 5,000-8,000.
  {
    backup_running_ = true;
    struct Done {
      std::atomic<bool>& flag;
      ~Done() { flag = false; }
    } done{backup_running_};
    // Each step holds the lock, so it never falls inside an action's transaction and
    // reads a committed state; requests wait at most one step.
    try {
      copy_database(c, lock_, part, steps);
      check_whole(part);
      if (steps.before_put_in_place) steps.before_put_in_place();
      // A journal left beside the dated file would be played into the new copy on its
      // next opening; it belongs to the copy being replaced.
      remove_sidecars(target);
      // The dated file of an earlier backup today stays as it was when this fails.
      if (std::string why = platform::replace_file(part, target); !why.empty())
        os_failure("backup copy cannot be put in place", target, why);
    } catch (...) {
      // Best effort: the failure being passed on says what went wrong.
      platform::remove_file(part);
      for (const char* side : {"-journal", "-wal", "-shm"})
        platform::remove_file(platform::path_from_utf8(platform::utf8_of(part) + side));
      throw;
    }
    thin_backups(folder, keep);
  }
  set_meta(meta_key::LAST_BACKUP, now());  // only after a copy succeeded
  return platform::utf8_of(target);
}

}  // namespace tovra
