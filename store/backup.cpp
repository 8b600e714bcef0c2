// Dated copies of the shop database in the folder `backups`, the newest 14 kept.
#include <SQLiteCpp/Backup.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "store/clock.h"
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

[[noreturn]] void os_failure(const std::string& what, const fs::path& p, const std::error_code& ec) {
  throw Failure("OSError", what + ": " + p.string() + ": " + ec.message());
}

// Copies every page of the Store's main database into the file at `target` in one step.
void copy_database(SQLite::Database& source, const fs::path& target) {
  try {
    SQLite::Database copy(target.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    SQLite::Backup job(copy, "main", source, "main");
    int rc = job.executeStep(-1);
    // Busy or locked leaves the copy unfinished; that is a failure, not a backup.
    if (rc != SQLITE_DONE)
      throw Failure("DatabaseError", "backup not finished: " + target.string() + ": " + sqlite3_errstr(rc));
    // The copy carries the write-ahead-log mark of the source; a plain rollback
    // journal makes it one self-contained file that opens anywhere, read-only too.
    copy.exec("PRAGMA journal_mode=DELETE");
  } catch (const SQLite::Exception& e) {
    throw Failure("DatabaseError", "backup failed: " + target.string() + ": " + e.what());
  }
  // `copy` is closed on leaving the block, also when the copy failed.
}

// Deletes all but the last `keep` names of the backup set, by name order only. A name
// that cannot be deleted stays, and the next one is tried.
void thin_backups(const fs::path& folder, int keep) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) os_failure("backup folder cannot be listed", folder, ec);
  for (; it != end; it.increment(ec)) {
    if (ec) os_failure("backup folder cannot be listed", folder, ec);
    std::string name = it->path().filename().string();
    if (in_backup_set(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  if (names.size() <= static_cast<size_t>(keep)) return;
  names.resize(names.size() - static_cast<size_t>(keep));
  for (const std::string& name : names) {
    fs::path p = folder / name;
    std::error_code del;
    // Only files go: a folder of that name is never removed, even when empty.
    if (fs::is_directory(fs::symlink_status(p, del))) continue;
    fs::remove(p, del);
  }
}

}  // namespace

std::string Store::backup_dir() const { return (fs::path(dir) / "backups").string(); }

std::string Store::backup(int keep) {
  keep = std::max(keep, 1);
  const fs::path folder = backup_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) os_failure("backup folder cannot be created", folder, ec);
  const fs::path target = folder / backup_file_name();

  {
    // Holding the lock, the copy never interleaves with an action's transaction and
    // takes a committed state; requests wait only while it runs.
    std::lock_guard g(lock);
    copy_database(c, target);
  }

  thin_backups(folder, keep);
  set_meta("last_backup", now());  // only after a copy succeeded
  return target.string();
}

}  // namespace tovra
