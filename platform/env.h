#pragma once
// The process environment, in UTF-8 on every platform.
#include <optional>
#include <string>

namespace tovra::platform {

// The variable's value; nothing when it is unset.
std::optional<std::string> get_env(const std::string& name);

// Sets the variable for this process and the programs it starts. On Windows the C
// runtime keeps no empty variables: an empty value there removes the variable, which
// every reader here treats the same as an empty one.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

}  // namespace tovra::platform
