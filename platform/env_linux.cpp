#include <cstdlib>
#include <system_error>

#include "platform/env.h"

namespace tovra::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void set_env(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0)
    throw std::system_error(errno, std::generic_category(), "setenv " + name);
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace tovra::platform
