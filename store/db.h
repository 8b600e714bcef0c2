#pragma once
// Statement parameters and result cursors over the Store's one connection.
#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"

namespace tovra {

// One positional parameter: NULL, an integer, a floating-point number or a text.
class Arg {
 public:
  using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
  Arg(std::nullptr_t) {}
  Arg(std::nullopt_t) {}
  Arg(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  Arg(int i) : v_(std::int64_t{i}) {}
  Arg(long i) : v_(std::int64_t{i}) {}
  Arg(long long i) : v_(std::int64_t{i}) {}
  Arg(unsigned i) : v_(std::int64_t{i}) {}
  // Every floating-point value bound passes `finite_amount`: nothing non-finite is stored.
  Arg(double d);
  Arg(const char* t) : v_(std::string(t)) {}
  Arg(std::string t) : v_(std::move(t)) {}
  Arg(std::string_view t) : v_(std::string(t)) {}
  template <class T>
  Arg(const std::optional<T>& o) {
    if (o) *this = Arg(*o);
  }
  // A JSON value binds as its scalar; lists and objects bind as their JSON text.
  Arg(const Json& j);
  const Value& value() const { return v_; }

 private:
  Value v_;
};

using Args = std::vector<Arg>;
using Row = Json;  // an object of column name to value, in select order

class Store;
struct CachedStatement;

// The Store lock: one recursive mutex, with a count of the threads waiting for it, so
// that the program's own long reads in steps (the reports' book) end a step as soon as
// anybody waits.
class StoreLock {
 public:
  void lock() {
    if (m_.try_lock()) return;
    waiting_.fetch_add(1);
    m_.lock();
    waiting_.fetch_sub(1);
  }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }
  // Threads waiting for it now.
  int waiting() const { return waiting_.load(std::memory_order_relaxed); }

 private:
  std::recursive_mutex m_;
  std::atomic<int> waiting_{0};
};

// The result of one statement. It holds the Store lock while it lives, so rows can be
// read safely; read them promptly and let it go.
class Cursor {
 public:
  Cursor(std::unique_lock<StoreLock> lk, std::shared_ptr<CachedStatement> st,
         bool has_row, std::int64_t lastrowid, int changes);
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) = delete;
  ~Cursor();

  // The next row, or nullopt when there is none.
  std::optional<Row> fetchone();
  std::vector<Row> fetchall();

  // Typed access to the current row without building a record.
  bool has_row() const { return has_row_; }
  SQLite::Column col(int idx) const;
  // The same column, for loops over many rows: each column's object is made once per
  // cursor and reads the current row straight from the statement, without the checks
  // and the shared handle's count that `col` costs at every call. Only while a row is there.
  const SQLite::Column& field(int idx) {
    if (!has_row_ || static_cast<size_t>(idx) >= fields_.size()) return checked_field(idx);
    return fields_[static_cast<size_t>(idx)];
  }
  Json value(int idx) const;
  void step();

  int column_count() const;
  std::int64_t lastrowid() const { return lastrowid_; }
  int rowcount() const { return changes_; }

 private:
  // `field` the first time, and whenever it must refuse: no row, or no such column.
  const SQLite::Column& checked_field(int idx);

  std::unique_lock<StoreLock> lk_;
  std::shared_ptr<CachedStatement> st_;
  std::vector<SQLite::Column> fields_;  // made at the first `field`
  bool has_row_;
  std::int64_t lastrowid_;
  int changes_;
};

// Checks the numbers of the current row that the database computed itself (the new
// stock of an "UPDATE ... RETURNING", a SUM of stored amounts): each must be finite, else
// the action is refused as `finite_amount` refuses it.
void require_finite_row(const Cursor& cur);

// The JSON value of one column of the current row of a statement (INTEGER stays an
// integer, REAL a float even when whole, TEXT a text, NULL null).
Json column_json(const SQLite::Column& c);

}  // namespace tovra
