#pragma once
// The one reader of JSON text that comes from outside: request bodies, the hosted
// edition's replies and what the Store wrote back itself.
//
// It builds the same value as `Json::parse` (key order as sent, a key repeated keeps its
// first place and takes its last value) in time linear in the text for every shape: the
// library's own object insert searches the keys one by one, so an object of n keys
// would cost n². Nesting is bounded while reading, so nothing that walks the value
// afterwards (copies, the text writer, destruction) can run out of stack.
#include <optional>
#include <string_view>

#include "store/json.h"

namespace tovra {

// Deepest nesting of arrays and objects any reader accepts. A till's deepest request is
// a few levels; the hosted edition's replies are no deeper.
constexpr int JSON_MAX_DEPTH = 512;

// The value of `text`, or nullopt when it is not valid UTF-8 JSON, begins with a UTF-8
// byte-order mark (which the library would skip) or nests arrays and objects deeper
// than `max_depth`.
std::optional<Json> read_json(std::string_view text, int max_depth = JSON_MAX_DEPTH);

}  // namespace tovra
