#pragma once
// The request headers handed to the Store, and the one way its actions read them.
#include <map>
#include <string>

namespace tovra {

// Header name (lower case, as the web server hands them over) to value.
using Headers = std::map<std::string, std::string>;

// The value of header `name`, or the empty text when the request has none.
inline std::string header(const Headers& h, const std::string& name) {
  auto it = h.find(name);
  return it == h.end() ? std::string() : it->second;
}

}  // namespace tovra
