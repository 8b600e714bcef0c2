#pragma once
// What tests may see of the Store beyond its interface: the raw SQLite handle of its one
// connection, for statement traces and checks of the transaction state, and the fields
// a test arranges or inspects directly. Statements go through Store::q, never through
// this handle, which knows nothing of the Store lock.
#include <sqlite3.h>

#include <map>
#include <mutex>
#include <string>

#include "store/store.h"
#include "store/wal_keeper.h"

namespace tovra::testing {

struct StoreInternals {
  static sqlite3* handle(Store& st) { return st.c.getHandle(); }
  // Client IP to the time of its last request; use under the Store lock.
  static std::map<std::string, double>& last_req(Store& st) { return st.last_req_; }
  static std::mutex& print_lock() { return Store::print_lock_; }
  static std::string& photo_dir(Store& st) { return st.img_dir_; }
  static StoreDeps& deps(Store& st) { return st.deps_; }
  static WalKeeper& wal_keeper(Store& st) { return *st.wal_keeper_; }
};

}  // namespace tovra::testing
