#include <cstdlib>
#include <system_error>

#include "platform/env.h"
#include "platform/wide.h"

namespace tovra::platform {

std::optional<std::string> get_env(const std::string& name) {
  const wchar_t* v = ::_wgetenv(widen(name).c_str());
  if (!v) return std::nullopt;
  return narrow(v);
}

void set_env(const std::string& name, const std::string& value) {
  int rc = ::_wputenv_s(widen(name).c_str(), widen(value).c_str());
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "_wputenv_s " + name);
}

void unset_env(const std::string& name) { ::_wputenv_s(widen(name).c_str(), L""); }

}  // namespace tovra::platform
