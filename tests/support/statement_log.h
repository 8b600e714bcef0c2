#pragma once
// Records the SQL text of every statement the Store's connection runs.
#include <sqlite3.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/store_internals.h"

namespace tovra::testing {

// Records the SQL of every statement the Store runs while it lives.
class StatementLog {
 public:
  // The trace is set and cleared under the Store lock: the connection has no mutex of its
  // own, and other threads (the server's, the checkpoints') may be using it meanwhile.
  explicit StatementLog(Store& st) : st_(st), db_(StoreInternals::handle(st)) {
    std::lock_guard g(st_.lock());
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementLog::on_statement, this);
  }
  StatementLog(const StatementLog&) = delete;
  StatementLog& operator=(const StatementLog&) = delete;
  ~StatementLog() {
    std::lock_guard g(st_.lock());
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
  }
  // How many statements contained `part`.
  int count(const std::string& part) const {
    int n = 0;
    for (const std::string& s : sql_) n += s.find(part) != std::string::npos;
    return n;
  }
  // Every statement so far, in the order they ran.
  const std::vector<std::string>& statements() const { return sql_; }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    static_cast<StatementLog*>(self)->sql_.push_back(sql ? sql : "");
    return 0;
  }
  Store& st_;
  sqlite3* db_;
  std::vector<std::string> sql_;
};

}  // namespace tovra::testing
