#pragma once
// The action table: the only way from an action name to its handler.
#include <span>
#include <string>
#include <string_view>

#include "store/store.h"

namespace tovra {

using Handler = Json (Store::*)(const Json& i, const Headers& h, const std::string& ip);

// What a caller must show before an action does its work. Each handler checks it
// itself, first; the table states it so that it can be read and tested in one place.
enum class Access {
  none,     // nothing
  session,  // a live device session (_auth)
  staff,    // a session and any active staff member with the right PIN (_staff)
  owner,    // a session and the owner with the right PIN (_staff, owner)
};

struct Action {
  std::string_view name;
  Handler handler;
  Access access;
  // Runs under the Store lock inside the dispatcher's one immediate transaction. The
  // printing actions run with no lock held and no transaction open, so that a slow
  // printer holds up no one else; they write nothing.
  bool in_transaction;
};

// Every action, in the order of the table.
std::span<const Action> actions();

// The action of a name, or nullptr when no such action exists.
const Action* find_action(std::string_view name);

// The error reply of a refusal: {"ok": false, "error": message, extra fields} with the
// error's status.
std::pair<int, Json> error_reply(const ApiError& e);

}  // namespace tovra
