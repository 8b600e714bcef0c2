/*
 * Puts a thin SQLite VFS in front of the system's default one, so that flushes of a main database
 * file can be put off and made later. Opening such a file wraps the system's file and attaches a
 * FileFlush; nearly all calls pass straight through. While deferring, a sync is only noted, and
 * until it is made the write-ahead log may not start afresh, since its frames may be the only copy
 * on the disk. flush_now, an undeferred sync or closing the file settles what is owed.
 */
#include "store/deferred_flush.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>

namespace tovra::deferred_flush {

// Raises made_ to `upto` and never lowers it, whatever order threads finish in: a failed exchange
// reloads `was`, and the loop ends once that is high enough. If 7 is stored first, a later call
// with 6 changes nothing.
void FileFlush::made(std::uint64_t upto) {
  std::uint64_t was = made_.load();
  while (was < upto && !made_.compare_exchange_weak(was, upto)) {
  }
}

namespace {

// A main database file: ours in front, the system VFS's own file after it. Every other
// file (the log, its index, journals) is the system's alone.
struct DbFile {
  // Must stay first: SQLite holds a pointer to this member, and db_file casts it back to the whole
  // DbFile.
  sqlite3_file base;
  FileFlush flush;
};
// Rounded up to a multiple of 16 to keep the system's file aligned behind ours: a DbFile of 24
// bytes gives 39 / 16 * 16 = 32.
constexpr size_t SYSTEM_FILE_AT = (sizeof(DbFile) + 15) / 16 * 16;

DbFile* db_file(sqlite3_file* f) { return reinterpret_cast<DbFile*>(f); }
sqlite3_file* system_file(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + SYSTEM_FILE_AT);
}
const sqlite3_io_methods& sys(sqlite3_file* f) { return *system_file(f)->pMethods; }

// The lock slots of the log's index: 0 writer, 1 checkpointer, 2 recovery, 3 to 7 the
// readers. SQLite starts the log afresh only holding every reader slot but the first.
constexpr int READER_SLOTS_BUT_FIRST_AT = 4;
// SQLITE_SHM_NLOCK is 8, so this is 4: slots 4 to 7.
constexpr int READER_SLOTS_BUT_FIRST = SQLITE_SHM_NLOCK - READER_SLOTS_BUT_FIRST_AT;

int sync_now(sqlite3_file* f, int flags) {
  FileFlush& flush = db_file(f)->flush;
  // Read before the sync, because a flush noted while it runs may concern pages it missed. With 3
  // noted at the start and a fourth added meanwhile, only 3 are marked made. A failed sync marks
  // none, so the debt stands.
  const std::uint64_t upto = flush.noted();
  const int rc = sys(f).xSync(system_file(f), flags);
  if (rc == SQLITE_OK) flush.made(upto);
  return rc;
}

int db_close(sqlite3_file* f) {
  // A flush still owed is made before the file goes: nothing else would make it.
  if (db_file(f)->flush.pending()) sync_now(f, SQLITE_SYNC_NORMAL);
  const int rc = sys(f).xClose(system_file(f));
  // Ended by hand, to match the placement new in vfs_open: SQLite releases the block as raw memory
  // and runs no destructor.
  db_file(f)->flush.~FileFlush();
  return rc;
}
int db_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) { return sys(f).xRead(system_file(f), buf, n, at); }
int db_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  return sys(f).xWrite(system_file(f), buf, n, at);
}
int db_truncate(sqlite3_file* f, sqlite3_int64 size) { return sys(f).xTruncate(system_file(f), size); }
// While deferring, the OK tells SQLite that the pages are on the disk when they may not be;
// db_shm_lock keeps the log intact until that is true.
int db_sync(sqlite3_file* f, int flags) {
  if (db_file(f)->flush.deferring()) {
    db_file(f)->flush.note();
    return SQLITE_OK;
  }
  return sync_now(f, flags);
}
int db_file_size(sqlite3_file* f, sqlite3_int64* size) { return sys(f).xFileSize(system_file(f), size); }
int db_lock(sqlite3_file* f, int level) { return sys(f).xLock(system_file(f), level); }
int db_unlock(sqlite3_file* f, int level) { return sys(f).xUnlock(system_file(f), level); }
int db_check_reserved(sqlite3_file* f, int* out) { return sys(f).xCheckReservedLock(system_file(f), out); }
int db_file_control(sqlite3_file* f, int op, void* arg) { return sys(f).xFileControl(system_file(f), op, arg); }
int db_sector_size(sqlite3_file* f) { return sys(f).xSectorSize(system_file(f)); }
int db_device(sqlite3_file* f) { return sys(f).xDeviceCharacteristics(system_file(f)); }
int db_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return sys(f).xShmMap(system_file(f), region, size, extend, out);
}
// Only an exclusive request for exactly slots 4 to 7 is refused, and only while a flush is owed.
// Unlocking, shared locks and other ranges go through, so readers, writers and checkpoints carry
// on.
int db_shm_lock(sqlite3_file* f, int at, int n, int flags) {
  // Refused as a reader still in the log would refuse it: the log goes on growing.
  if (flags == (SQLITE_SHM_LOCK | SQLITE_SHM_EXCLUSIVE) && at == READER_SLOTS_BUT_FIRST_AT &&
      n == READER_SLOTS_BUT_FIRST && db_file(f)->flush.pending())
    return SQLITE_BUSY;
  return sys(f).xShmLock(system_file(f), at, n, flags);
}
void db_shm_barrier(sqlite3_file* f) { sys(f).xShmBarrier(system_file(f)); }
int db_shm_unmap(sqlite3_file* f, int drop) { return sys(f).xShmUnmap(system_file(f), drop); }
int db_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) { return sys(f).xFetch(system_file(f), at, n, out); }
int db_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return sys(f).xUnfetch(system_file(f), at, p); }

// One table for each version the system's file may have: SQLite calls no method beyond it.
constexpr sqlite3_io_methods methods_of_version(int v) {
  // Filled by position in the order of sqlite3_io_methods. Neighbours such as xLock and xUnlock
  // have the same signature, so a swapped pair would still compile.
  return {v,          db_close,       db_read,       db_write,       db_truncate,   db_sync,
          db_file_size, db_lock,      db_unlock,     db_check_reserved, db_file_control, db_sector_size,
          db_device,  db_shm_map,     db_shm_lock,   db_shm_barrier, db_shm_unmap,  db_fetch,
          db_unfetch};
}
const sqlite3_io_methods DB_METHODS[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

// Tells our files by the address of their method table. This has to hold before db_file is used on
// a file from elsewhere, which has no FileFlush in front.
bool ours(const sqlite3_io_methods* m) {
  return m && m >= DB_METHODS && m < DB_METHODS + std::size(DB_METHODS);
}

sqlite3_vfs* system_vfs(sqlite3_vfs* v) { return static_cast<sqlite3_vfs*>(v->pAppData); }

int vfs_open(sqlite3_vfs* v, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  sqlite3_vfs* s = system_vfs(v);
  // Other files take the block from its start, with the system's own methods, so none of the db_
  // functions ever sees them.
  if (!(flags & SQLITE_OPEN_MAIN_DB)) return s->xOpen(s, name, f, flags, out_flags);
  sqlite3_file* own = system_file(f);
  // Cleared first, so that methods found after xOpen were set by it and are not leftover bytes.
  own->pMethods = nullptr;
  f->pMethods = nullptr;
  const int rc = s->xOpen(s, name, own, flags, out_flags);
  // SQLite closes a file whose opening failed only when it has methods.
  if (!own->pMethods) return rc;
  // Made even when xOpen failed but left methods: SQLite then calls db_close, which destroys it.
  new (&db_file(f)->flush) FileFlush();
  // The table index is the version less one; a system file of version 4 is clamped to 3 and gets
  // the last table.
  f->pMethods = &DB_METHODS[std::clamp(own->pMethods->iVersion, 1, 3) - 1];
  return rc;
}
int vfs_delete(sqlite3_vfs* v, const char* name, int sync_dir) {
  return system_vfs(v)->xDelete(system_vfs(v), name, sync_dir);
}
int vfs_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return system_vfs(v)->xAccess(system_vfs(v), name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs* v, const char* name, int n, char* out) {
  return system_vfs(v)->xFullPathname(system_vfs(v), name, n, out);
}
void* vfs_dl_open(sqlite3_vfs* v, const char* name) { return system_vfs(v)->xDlOpen(system_vfs(v), name); }
void vfs_dl_error(sqlite3_vfs* v, int n, char* out) { system_vfs(v)->xDlError(system_vfs(v), n, out); }
void (*vfs_dl_sym(sqlite3_vfs* v, void* lib, const char* symbol))(void) {
  return system_vfs(v)->xDlSym(system_vfs(v), lib, symbol);
}
void vfs_dl_close(sqlite3_vfs* v, void* lib) { system_vfs(v)->xDlClose(system_vfs(v), lib); }
int vfs_randomness(sqlite3_vfs* v, int n, char* out) { return system_vfs(v)->xRandomness(system_vfs(v), n, out); }
int vfs_sleep(sqlite3_vfs* v, int us) { return system_vfs(v)->xSleep(system_vfs(v), us); }
int vfs_current_time(sqlite3_vfs* v, double* out) { return system_vfs(v)->xCurrentTime(system_vfs(v), out); }
int vfs_last_error(sqlite3_vfs* v, int n, char* out) { return system_vfs(v)->xGetLastError(system_vfs(v), n, out); }
int vfs_current_time_64(sqlite3_vfs* v, sqlite3_int64* out) {
  return system_vfs(v)->xCurrentTimeInt64(system_vfs(v), out);
}
int vfs_set_call(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr call) {
  return system_vfs(v)->xSetSystemCall(system_vfs(v), name, call);
}
sqlite3_syscall_ptr vfs_get_call(sqlite3_vfs* v, const char* name) {
  return system_vfs(v)->xGetSystemCall(system_vfs(v), name);
}
const char* vfs_next_call(sqlite3_vfs* v, const char* name) {
  return system_vfs(v)->xNextSystemCall(system_vfs(v), name);
}

constexpr const char* NAME = "tovra-deferred-flush";

// Registers on the first call only. A failure leaves zName null for good, and later calls return
// nullptr without trying again. The struct is static because SQLite keeps the pointer.
sqlite3_vfs* registered() {
  static sqlite3_vfs vfs{};
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* s = sqlite3_vfs_find(nullptr);
    if (!s) return;
    vfs.iVersion = std::min(s->iVersion, 3);
    // SQLite allocates this much for each file, whatever its kind, so it must cover our part and
    // the system's file after it.
    vfs.szOsFile = static_cast<int>(SYSTEM_FILE_AT) + s->szOsFile;
    vfs.mxPathname = s->mxPathname;
    vfs.zName = NAME;
    vfs.pAppData = s;
    vfs.xOpen = vfs_open;
    vfs.xDelete = vfs_delete;
    vfs.xAccess = vfs_access;
    vfs.xFullPathname = vfs_full_pathname;
    // A method the system's VFS lacks stays null here too; a forwarder in its place would call
    // through a null pointer.
    vfs.xDlOpen = s->xDlOpen ? vfs_dl_open : nullptr;
    vfs.xDlError = s->xDlError ? vfs_dl_error : nullptr;
    vfs.xDlSym = s->xDlSym ? vfs_dl_sym : nullptr;
    vfs.xDlClose = s->xDlClose ? vfs_dl_close : nullptr;
    vfs.xRandomness = vfs_randomness;
    vfs.xSleep = vfs_sleep;
    vfs.xCurrentTime = vfs_current_time;
    vfs.xGetLastError = s->xGetLastError ? vfs_last_error : nullptr;
    if (vfs.iVersion >= 2) vfs.xCurrentTimeInt64 = s->xCurrentTimeInt64 ? vfs_current_time_64 : nullptr;
    if (vfs.iVersion >= 3) {
      vfs.xSetSystemCall = s->xSetSystemCall ? vfs_set_call : nullptr;
      vfs.xGetSystemCall = s->xGetSystemCall ? vfs_get_call : nullptr;
      vfs.xNextSystemCall = s->xNextSystemCall ? vfs_next_call : nullptr;
    }
    // The 0 leaves the system's VFS as the default: only connections that name this one go through
    // it.
    if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) vfs.zName = nullptr;
  });
  return vfs.zName ? &vfs : nullptr;
}

sqlite3_file* main_file(sqlite3* db) {
  sqlite3_file* f = nullptr;
  // SQLite answers this request itself with the outer file, the one whose methods may be ours. A
  // database opened through another VFS gives nullptr.
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !ours(f->pMethods))
    return nullptr;
  return f;
}

}  // namespace

// Asking for the name is what registers the VFS, so it must come before the first connection
// opened with it.
const char* vfs_name() {
  sqlite3_vfs* v = registered();
  return v ? v->zName : nullptr;
}

// The result lies inside SQLite's file block and must not be used once the connection is closed.
FileFlush* of(sqlite3* db) {
  sqlite3_file* f = main_file(db);
  return f ? &db_file(f)->flush : nullptr;
}

// Returns OK when nothing is owed or the file is not ours. After an error the flush is still owed,
// and a later call tries again.
int flush_now(sqlite3* db) {
  sqlite3_file* f = main_file(db);
  if (!f || !db_file(f)->flush.pending()) return SQLITE_OK;
  return sync_now(f, SQLITE_SYNC_NORMAL);
}

}  // namespace tovra::deferred_flush
