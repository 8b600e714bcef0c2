#pragma once
// The one JSON type of the system: keeps key order, last duplicate key wins.
#include <nlohmann/json.hpp>

namespace tovra {
using Json = nlohmann::ordered_json;
}
