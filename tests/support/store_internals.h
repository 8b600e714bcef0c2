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
  // Client IP to the time of its last request: a copy taken under the Store lock, as the
  // server's request threads may be writing it while a test looks.
  static std::map<std::string, double> last_req(Store& st) {
    std::lock_guard g(st.lock_);
    return st.last_req_;
  }
  static void note_request(Store& st, const std::string& ip, double at) {
    std::lock_guard g(st.lock_);
    st.last_req_[ip] = at;
  }
  static void forget_requests(Store& st) {
    std::lock_guard g(st.lock_);
    st.last_req_.clear();
  }
  static std::mutex& print_lock() { return Store::print_lock_; }
  static std::string& photo_dir(Store& st) { return st.img_dir_; }
  static StoreDeps& deps(Store& st) { return st.deps_; }
  static WalKeeper& wal_keeper(Store& st) { return *st.wal_keeper_; }
};

}  // namespace tovra::testing
