#pragma once
// The one JSON type of the system: keeps key order, last duplicate key wins.
#include <nlohmann/json.hpp>

#include <string_view>

namespace tovra {
using Json = nlohmann::ordered_json;

// The member `key` of a request object, or null when it is missing (or `o` is not an
// object). Never throws.
inline const Json& field(const Json& o, std::string_view key) {
  static const Json null_value;
  if (!o.is_object()) return null_value;
  auto it = o.find(key);
  return it == o.end() ? null_value : *it;
}
}  // namespace tovra
