// Dated copies of the shop database in the folder `backups`, the newest 14 kept; each
// is written under a temporary name and renamed into place only once it is whole.
#include <SQLiteCpp/Backup.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "common/api_error.h"
#include "common/clock.h"
#include "platform/file_moves.h"
#include "platform/utf8_path.h"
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

// Copies every page of the Store's main database into the file at `target` in one step.
void copy_database(SQLite::Database& source, const fs::path& target) {
  try {
    SQLite::Database copy(platform::utf8_of(target), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Backup job(copy, "main", source, "main");
    int rc = job.executeStep(-1);
    // Busy or locked leaves the copy unfinished; that is a failure, not a backup.
    if (rc != SQLITE_DONE)
      throw Failure(FailureKind::database, "backup not finished: " + platform::utf8_of(target) + ": " + sqlite3_errstr(rc));
    // The copy carries the write-ahead-log mark of the source; a plain rollback
    // journal makes it one self-contained file that opens anywhere, read-only too.
    copy.exec("PRAGMA journal_mode=DELETE");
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

std::string Store::backup(int keep) {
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
  {
    // Holding the lock, the copy never interleaves with an action's transaction and
    // takes a committed state; requests wait only while it runs.
    std::lock_guard g(lock_);
    copy_database(c, part);
  }
  try {
    check_whole(part);
    // A journal left beside the dated file would be played into the new copy on its
    // next opening; it belongs to the copy being replaced.
    remove_sidecars(target);
    // The dated file of an earlier backup today stays as it was when this fails.
    if (std::string why = platform::replace_file(part, target); !why.empty())
      os_failure("backup copy cannot be put in place", target, why);
  } catch (...) {
    platform::remove_file(part);
    throw;
  }

  thin_backups(folder, keep);
  set_meta("last_backup", now());  // only after a copy succeeded
  return platform::utf8_of(target);
}

}  // namespace tovra
