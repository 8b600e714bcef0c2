#pragma once
// The action table: the only way from an action name to its handler.
#include <map>
#include <string>
#include <string_view>

#include "store/store.h"

namespace tovra {

using Handler = Json (Store::*)(const Json& i, const Headers& h, const std::string& ip);

// The handler of an action name, or nullptr when no such action exists.
Handler find_action(std::string_view name);

// The error reply of a refusal: {"ok": false, "error": message, extra fields but
// "_attempt"} with the error's status.
std::pair<int, Json> error_reply(const ApiError& e);

}  // namespace tovra
