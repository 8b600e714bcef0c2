#pragma once
// What tests may see of the Store beyond its interface: the raw SQLite handle of its one
// connection, for statement traces and checks of the transaction state. Statements go
// through Store::q, never through this handle, which knows nothing of the Store lock.
#include <sqlite3.h>

#include "store/store.h"

namespace tovra::testing {

struct StoreInternals {
  static sqlite3* handle(Store& st) { return st.c.getHandle(); }
};

}  // namespace tovra::testing
