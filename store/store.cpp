#include "store/store.h"

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/api_error.h"
#include "common/json_read.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/text.h"
#include "platform/file_flush.h"
#include "platform/utf8_path.h"
#include "store/deferred_flush.h"
#include "store/meta_keys.h"
#include "store/password_work.h"
#include "store/schema.h"
#include "store/wal_keeper.h"

namespace tovra {

namespace fs = std::filesystem;

std::mutex Store::print_lock_;

struct CachedStatement {
  CachedStatement(SQLite::Database& db, const std::string& sql, std::atomic<std::int64_t>& changes)
      : stmt(db, sql), db_(db.getHandle()), changes_(changes) {}
  // Copies the connection's change count to where the Store reads it without the lock;
  // under the lock, once the statement has ended (its rows, triggers' included, are
  // counted when it ends).
  void note_changes() { changes_.store(sqlite3_total_changes64(db_)); }
  SQLite::Statement stmt;
  bool in_use = false;

 private:
  sqlite3* db_;
  std::atomic<std::int64_t>& changes_;
};

// ---- Arg

Arg::Arg(double d) : v_(finite_amount(d)) {}

Arg::Arg(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: break;
    case Json::value_t::boolean: v_ = std::int64_t{j.get<bool>() ? 1 : 0}; break;
    case Json::value_t::number_integer: v_ = j.get<std::int64_t>(); break;
    case Json::value_t::number_unsigned: v_ = static_cast<std::int64_t>(j.get<std::uint64_t>()); break;
    case Json::value_t::number_float: v_ = finite_amount(j.get<double>()); break;
    case Json::value_t::string: v_ = j.get<std::string>(); break;
    default: v_ = json_text(j); break;
  }
}

// ---- Cursor

void require_finite_row(const Cursor& cur) {
  if (!cur.has_row()) return;
  for (int k = 0; k < cur.column_count(); ++k) {
    SQLite::Column col = cur.col(k);
    if (col.getType() == SQLITE_FLOAT) finite_amount(col.getDouble());
  }
}

Json column_json(const SQLite::Column& c) {
  switch (c.getType()) {
    case SQLITE_INTEGER: return c.getInt64();
    case SQLITE_FLOAT: return c.getDouble();
    case SQLITE_TEXT: return std::string(c.getText(), static_cast<size_t>(c.getBytes()));
    case SQLITE_BLOB:
      return std::string(static_cast<const char*>(c.getBlob()), static_cast<size_t>(c.getBytes()));
    default: return nullptr;
  }
}

Cursor::Cursor(std::unique_lock<StoreLock> lk, std::shared_ptr<CachedStatement> st,
               bool has_row, std::int64_t lastrowid, int changes)
    : lk_(std::move(lk)), st_(std::move(st)), has_row_(has_row), lastrowid_(lastrowid), changes_(changes) {}

Cursor::Cursor(Cursor&& o) noexcept
    : lk_(std::move(o.lk_)), st_(std::move(o.st_)), fields_(std::move(o.fields_)), has_row_(o.has_row_), lastrowid_(o.lastrowid_),
      changes_(o.changes_) {}

Cursor::~Cursor() {
  if (st_) {
    st_->stmt.tryReset();
    st_->note_changes();
    st_->in_use = false;
  }
}

int Cursor::column_count() const { return st_->stmt.getColumnCount(); }

SQLite::Column Cursor::col(int idx) const { return st_->stmt.getColumn(idx); }

const SQLite::Column& Cursor::checked_field(int idx) {
  if (!has_row_) throw std::logic_error("a column read where the statement has no row");
  if (fields_.empty()) {
    const int n = st_->stmt.getColumnCount();
    fields_.reserve(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) fields_.push_back(st_->stmt.getColumn(k));
  }
  if (idx < 0 || static_cast<size_t>(idx) >= fields_.size()) throw std::out_of_range("column index out of range");
  return fields_[static_cast<size_t>(idx)];
}

Json Cursor::value(int idx) const { return column_json(st_->stmt.getColumn(idx)); }

void Cursor::step() {
  has_row_ = st_->stmt.executeStep();
  if (!has_row_) st_->note_changes();
}

std::optional<Row> Cursor::fetchone() {
  if (!has_row_) return std::nullopt;
  Row r = Json::object();
  int n = st_->stmt.getColumnCount();
  for (int k = 0; k < n; ++k) r[st_->stmt.getColumnName(k)] = value(k);
  step();
  return r;
}

std::vector<Row> Cursor::fetchall() {
  std::vector<Row> out;
  while (auto r = fetchone()) out.push_back(std::move(*r));
  return out;
}

// ---- Store

namespace {

std::string checked_data_dir() {
  try {
    return data_dir();
  } catch (const fs::filesystem_error& e) {
    throw Failure(FailureKind::os, "data folder cannot be created: " + platform::utf8_of(e.path1()) + ": " +
                                 e.code().message());
  }
}

std::string make_folder(const std::string& p) {
  try {
    fs::create_directories(platform::path_from_utf8(p));
  } catch (const fs::filesystem_error& e) {
    throw Failure(FailureKind::os, "folder cannot be created: " + p + ": " + e.code().message());
  }
  return p;
}

// The connection's page cache. SQLite's default, 2 MB, holds less than one upload of 300
// sales touches on a shop of years (800-900 pages, most of them each sale's place in the
// index of sale ids and in the index of lines by sale), so every upload read the upper
// pages of those indexes again from the file. A full cache stays at this size.
constexpr int PAGE_CACHE_KIB = 32 * 1024;

// The database file is read through a mapping of up to this much of it: a long report
// reads hundreds of megabytes, and each page read through the file is copied out of the
// system's cache first. Writes still go through the file.
constexpr long long MAPPED_BYTES = 1LL << 30;

// Another program holding the database for a moment (a database tool, a copy program)
// is waited for this long before a statement fails with "database is locked".
constexpr int BUSY_TIMEOUT_MS = 5000;

SQLite::Database open_db(const std::string& p) {
  try {
    // The connection is shared by all threads, one at a time: every use of it is under
    // the Store lock, so it needs no mutex of its own, which every step and every column
    // read would take again (a quarter of a long report's time). SQLite itself stays
    // thread-safe: the backup's copy connection is another thread's at the same time.
    // Through the VFS that lets the keeper flush the database file outside the lock (the
    // system's own should it not be there).
    const char* vfs = deferred_flush::vfs_name();
    return SQLite::Database(p, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX,
                            BUSY_TIMEOUT_MS, vfs ? vfs : "");
  } catch (const SQLite::Exception& e) {
    throw Failure(FailureKind::database, "database cannot be opened: " + p + ": " + e.what());
  }
}

// SQLite's WAL hook: runs after every commit with the pages in the log.
int wal_committed(void* keeper, sqlite3*, const char*, int pages) {
  static_cast<WalKeeper*>(keeper)->committed(pages);
  return SQLITE_OK;
}

}  // namespace

Store::Store(const std::string& given_path, StoreDeps d)
    : dir_(checked_data_dir()),
      path_(given_path.empty() ? platform::utf8_of(platform::path_from_utf8(dir_) / "tovra.db") : given_path),
      img_dir_(make_folder(platform::utf8_of(platform::path_from_utf8(dir_) / "img"))),
      deps_(std::move(d)),
      c(open_db(path_)) {
  try {
    c.exec("PRAGMA journal_mode=WAL");
    c.exec("PRAGMA synchronous=NORMAL");
    c.exec("PRAGMA cache_size=-" + std::to_string(PAGE_CACHE_KIB));
    c.exec("PRAGMA mmap_size=" + std::to_string(MAPPED_BYTES));
    c.exec("PRAGMA journal_size_limit=" + std::to_string(WAL_KEPT_BYTES));
    c.exec(SCHEMA);
    const int version_found = c.execAndGet("PRAGMA user_version").getInt();
    migrate(c);
    // A start that brought the schema up to date (an index over every sale of a shop of
    // years) folds its log into the file before anybody is served: the keeper would
    // otherwise copy it all under the lock at the first commit a till makes.
    if (version_found != schema_version()) c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    bound_stored_settings();
    // From here the log is checkpointed by the keeper, never inside a commit: a WAL hook
    // of our own replaces SQLite's automatic checkpoint.
    wal_keeper_ = std::make_unique<WalKeeper>([this] { checkpoint_wal(); }, WAL_CHECKPOINT_PAGES, WAL_CEILING_PAGES,
                                              WAL_CHECKPOINT_PAUSE);
    sqlite3_wal_hook(c.getHandle(), &wal_committed, wal_keeper_.get());
    total_changes_.store(sqlite3_total_changes64(c.getHandle()));
  } catch (const SQLite::Exception& e) {
    throw Failure(FailureKind::database, "database cannot be prepared: " + path_ + ": " + e.what());
  }
  if (deps_.report_book_in_background) start_report_book();
}

Store::~Store() {
  // The reports' book is made on the connection until its thread is stopped.
  stop_report_book();
  // Closing the connection afterwards checkpoints the whole log and removes it. The
  // keeper's thread may be checkpointing on the connection until it is stopped.
  {
    std::lock_guard g(lock_);
    sqlite3_wal_hook(c.getHandle(), nullptr, nullptr);
  }
  wal_keeper_.reset();
  // SQLite removes the log before it closes the database file: a flush of the file still
  // owed is made first.
  std::lock_guard g(lock_);
  deferred_flush::flush_now(c.getHandle());
}

void Store::checkpoint_wal() {
  // While a backup writes, checks and puts in place hundreds of megabytes, the copying of
  // the log's pages under the lock runs several times slower and every till waits behind
  // it (see Store::backup). The log waits instead: the first commit after the backup
  // brings the checkpoint.
  if (backup_running_.load()) return;
  // The log's own flush, most of the time a checkpoint of a long log takes, is done first
  // and outside the lock while the tills go on writing: the checkpoint then flushes only
  // what they added since. One that fails is left to the checkpoint's.
  platform::flush_file(platform::path_from_utf8(path_ + "-wal"));
  deferred_flush::FileFlush* flush = deferred_flush::of(c.getHandle());
  {
    std::lock_guard g(lock_);
    // Passive: copies what no reader still needs and waits for nobody. What another
    // program keeps from it is copied after a later commit. The database file's flush is
    // left for below, outside the lock; until it is made the log is not started afresh.
    int log_pages = 0;
    if (flush) flush->defer(true);
    sqlite3_wal_checkpoint_v2(c.getHandle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log_pages, nullptr);
    if (flush) flush->defer(false);
    if (!flush || !flush->pending()) return;
    // Tills that never pause leave no moment for the log to start afresh: one this long
    // gets its flush here, and the next commit starts it afresh.
    if (log_pages >= WAL_LIMIT_PAGES) {
      deferred_flush::flush_now(c.getHandle());
      return;
    }
  }
  if (deps_.before_database_flush) deps_.before_database_flush();
  const std::uint64_t noted = flush->noted();
  if (platform::flush_file(platform::path_from_utf8(path_)).empty()) {
    flush->made(noted);
    return;
  }
  // Our own handle failed: SQLite's is tried, as its checkpoint would have; if that fails
  // too, the log only grows until a later flush is made.
  std::lock_guard g(lock_);
  deferred_flush::flush_now(c.getHandle());
}

void Store::after_commit(std::function<void()> done) {
  std::lock_guard g(lock_);
  if (sqlite3_get_autocommit(c.getHandle())) {
    done();
    return;
  }
  after_commit_.push_back(std::move(done));
}

PasswordHasher& Store::hasher() { return deps_.hasher ? *deps_.hasher : pbkdf2_hasher(); }

std::shared_ptr<CachedStatement> Store::statement(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !it->second->in_use) {
    it->second->stmt.clearBindings();
    it->second->in_use = true;
    return it->second;
  }
  auto st = std::make_shared<CachedStatement>(c, std::string(sql), total_changes_);
  st->in_use = true;
  if (it == cache_.end()) cache_.emplace(std::string(sql), st);
  return st;
}

Cursor Store::q(std::string_view sql, const Args& args) {
  std::unique_lock lk(lock_);
  auto st = statement(sql);
  struct Release {  // gives the statement back if binding or the first step fails
    std::shared_ptr<CachedStatement>* p;
    ~Release() {
      if (*p) {
        (*p)->stmt.tryReset();
        (*p)->note_changes();
        (*p)->in_use = false;
      }
    }
  } release{&st};
  int idx = 1;
  for (const Arg& a : args) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) st->stmt.bind(idx);
          else st->stmt.bind(idx, v);
        },
        a.value());
    ++idx;
  }
  bool has_row = st->stmt.executeStep();
  if (!has_row) st->note_changes();
  std::int64_t rowid = c.getLastInsertRowid();
  int changes = c.getChanges();
  auto held = std::move(st);
  return Cursor(std::move(lk), std::move(held), has_row, rowid, changes);
}

Json Store::one(std::string_view sql, const Args& args) {
  Cursor cur = q(sql, args);
  if (!cur.has_row()) return nullptr;
  return cur.value(0);
}

std::string Store::meta(const std::string& k, const std::string& def) {
  Json v = one("SELECT v FROM meta WHERE k = ?", {k});
  if (v.is_null()) return def;
  return text_form(v);
}

void Store::set_meta(const std::string& k, const Json& v) {
  q("INSERT INTO meta(k, v) VALUES (?, ?) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
    {k, text_form(v)});
}

bool Store::configured() { return !meta(meta_key::PHONE).empty(); }

std::int64_t Store::total_changes() const { return total_changes_.load(); }

namespace {
Json settings_defaults() {
  Json d = Json::object();
  d["stock"] = false;
  d["footer"] = "Təşəkkür edirik!";
  d["address"] = "";
  d["cats"] = Json::array();
  d["kitchen"] = false;
  d["stations"] = Json::array();
  d["couriers"] = Json::array();
  return d;
}
}  // namespace

Json Store::settings() {
  std::string text = meta(meta_key::SETTINGS, "{}");
  if (text.empty()) text = "{}";
  std::optional<Json> stored = read_json(text);
  Json out = settings_defaults();
  if (stored && stored->is_object()) lay_over(out, std::move(*stored));
  return out;
}

void Store::save_settings(const Json& st) { set_meta(meta_key::SETTINGS, json_text(st, JsonStyle::Keep)); }

namespace {
// The bytes one member adds to the stored text, its separator included.
size_t member_bytes(const std::string& key, const Json& value) {
  return json_text(Json(key), JsonStyle::Keep).size() + 2 + json_text(value, JsonStyle::Keep).size() + 2;
}
}  // namespace

// A link made before the account's settings were bounded may have stored any number of
// keys and bytes, which every request would read again and every boot reply carry. Such
// an object is cut once: the keys the shop itself defines (those of the defaults, which
// the tills and the actions read) are kept first, then the others in their order, each
// while the object stays within the bounds with it; what is kept keeps its order. What
// is left out exists only because a hosted edition sent it, and a link brings it again
// once it fits.
void Store::bound_stored_settings() {
  std::string text = meta(meta_key::SETTINGS);
  std::optional<Json> stored = text.empty() ? std::nullopt : read_json(text);
  if (!stored || !stored->is_object()) return;
  if (stored->size() <= MAX_SETTINGS_KEYS && text.size() <= MAX_SETTINGS_BYTES) return;
  const Json defaults = settings_defaults();
  Json::object_t::Container& members = stored->get_ref<Json::object_t&>();
  std::vector<bool> keep(members.size());
  size_t keys = 0, bytes = 2;  // the braces
  for (bool defined : {true, false}) {
    for (size_t i = 0; i < members.size(); ++i) {
      if (keys == MAX_SETTINGS_KEYS) break;
      if (defaults.contains(members[i].first) != defined) continue;
      size_t b = member_bytes(members[i].first, members[i].second);
      if (bytes + b > MAX_SETTINGS_BYTES) continue;
      keep[i] = true;
      ++keys;
      bytes += b;
    }
  }
  Json kept = Json::object();
  auto& out = kept.get_ref<Json::object_t&>();  // appended: the keys are distinct already
  for (size_t i = 0; i < members.size(); ++i)
    if (keep[i]) out.emplace_back(members[i].first, std::move(members[i].second));
  save_settings(kept);
}

// ---- ImmediateTransaction

ImmediateTransaction::ImmediateTransaction(Store& st) : st_(st), lk_(st.lock()) {
  st_.after_commit_.clear();
  st_.q("BEGIN IMMEDIATE");
  open_ = true;
}

ImmediateTransaction::~ImmediateTransaction() {
  if (open_) {
    st_.after_commit_.clear();
    try {
      st_.q("ROLLBACK");
    } catch (...) {
      // Leaving a destructor with a failure would end the process; the connection
      // reports its state to the next statement.
    }
  }
}

void ImmediateTransaction::commit() {
  st_.q("COMMIT");
  open_ = false;
  std::vector<std::function<void()>> done;
  done.swap(st_.after_commit_);
  for (auto& d : done) {
    try {
      d();
    } catch (...) {
      // Left undone: the transaction is committed and stays so.
    }
  }
}

void ImmediateTransaction::rollback() {
  open_ = false;
  st_.after_commit_.clear();
  st_.q("ROLLBACK");
}

}  // namespace tovra
