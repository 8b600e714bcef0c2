#pragma once
// The one reader of JSON text that comes from outside: request bodies, the hosted
// edition's replies and what the Store wrote back itself.
//
// It builds the same value as `Json::parse` (key order as sent, a key repeated keeps its
// first place and takes its last value) in time linear in the text for every shape: the
// library's own object insert searches the keys one by one, so an object of n keys
// would cost n². Keys are found through a hash under a per-process random key
// (common/key_index.h), so no choice of keys brings that back. Nesting is bounded while
// reading, so nothing that walks the value afterwards (copies, the text writer,
// destruction) can run out of stack.
#include <initializer_list>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace tovra {

// Deepest nesting of arrays and objects any reader accepts. A till's deepest request is
// a few levels; the hosted edition's replies are no deeper.
constexpr int JSON_MAX_DEPTH = 512;

// The value of `text`, or nullopt when it is not valid UTF-8 JSON, begins with a UTF-8
// byte-order mark (which the library would skip) or nests arrays and objects deeper
// than `max_depth`.
std::optional<Json> read_json(std::string_view text, int max_depth = JSON_MAX_DEPTH);

// Lays the members of the object `over` over the object `base`: a key of `over` replaces
// the value of that key in `base` in its place, any other key is appended, in `over`'s
// order, except the keys in `skipped`. As `base[key] = value` for each member, but in
// time linear in the sizes of both (that operator searches `base` key by key). The keys
// of `over` must differ from each other, as every object `read_json` gives does.
void lay_over(Json& base, Json over, std::initializer_list<std::string_view> skipped = {});

}  // namespace tovra
