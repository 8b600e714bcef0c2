#pragma once
// The action table: the only way from an action name to its handler, and the access
// level at which the dispatcher admits the caller of each.
#include <span>
#include <string>
#include <string_view>

#include "store/access.h"
#include "store/store.h"

namespace tovra {

// A handler gets the request object and the caller its row admitted; it checks no
// access itself.
using Handler = Json (Store::*)(const Json& i, const Caller& who);

// A step run before the handler's transaction, the caller admitted and the Store lock
// let go: an action whose handler hashes a password reads the stored hash (briefly under
// the lock, through the Store's statements) and hashes into `work`, so that other
// devices' requests run meanwhile. It refuses nothing and writes nothing; the handler
// checks everything again under the lock and takes from `work` only what still fits.
using Prepare = void (Store::*)(const Json& i, const Caller& who, PasswordWork& work);

struct Action {
  std::string_view name;
  Handler handler;
  Access access;
  // Runs under the Store lock inside the dispatcher's one immediate transaction, the
  // caller admitted inside it. The printing actions admit the caller under the Store
  // lock, then run with no lock held and no transaction open, so that a slow printer
  // holds up no one else; they write nothing.
  bool in_transaction;
  // Work before the transaction, with no lock held; none for most actions.
  Prepare prepare = nullptr;
};

// Every action, in the order of the table.
std::span<const Action> actions();

// The action of a name, or nullptr when no such action exists.
const Action* find_action(std::string_view name);

}  // namespace tovra
