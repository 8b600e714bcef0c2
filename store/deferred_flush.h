#pragma once
// The shop database's checkpoints with the database file's flush outside the Store lock.
//
// A checkpoint copies the log's pages into the database file and then flushes that file
// to the disk: after a long log, hundreds of milliseconds of the one connection, and so
// of the Store lock, while every till waits. The flush need not be made there, only
// before SQLite starts the log afresh: until then every page copied is also in the log,
// which a crash plays into the file again. So the database is opened through a VFS of
// our own over the system's: while the keeper's checkpoint runs, the database file's
// flush is noted instead of made, and until the keeper has made it (outside the lock)
// the log is not started afresh: SQLite takes an exclusive lock on every reader's slot
// but the first before it overwrites the log, and that lock is refused, as another
// reader would refuse it. Commits meanwhile go on at the end of the log.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace tovra::deferred_flush {

// The VFS's name for sqlite3_open_v2; registered at the first call.
const char* vfs_name();

// The flush state of one database file opened through the VFS.
class FileFlush {
 public:
  // While on (under the Store lock, around one checkpoint), a flush SQLite asks for is
  // noted, not made.
  void defer(bool on) { deferring_.store(on); }
  bool deferring() const { return deferring_.load(); }

  // Flushes noted so far; a flush made after reading it covers them all.
  std::uint64_t noted() const { return noted_.load(); }
  void note() { noted_.fetch_add(1); }
  // A flush of the whole file was made after `noted()` gave `upto`.
  void made(std::uint64_t upto);
  // Some flush noted is not made yet: the log must not start afresh.
  bool pending() const { return made_.load() < noted_.load(); }

 private:
  std::atomic<bool> deferring_{false};
  std::atomic<std::uint64_t> noted_{0};
  std::atomic<std::uint64_t> made_{0};
};

// The flush state of the main database of `db`, or null when it was not opened through
// the VFS.
FileFlush* of(sqlite3* db);

// Makes a noted flush now through SQLite's own handle of the main database file (under
// the Store lock). SQLITE_OK when nothing is left pending.
int flush_now(sqlite3* db);

}  // namespace tovra::deferred_flush
