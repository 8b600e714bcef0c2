#pragma once
// Windows only: the UTF-8 text of our strings as the wide text of the system's calls.
#include <string>
#include <string_view>

namespace tovra::platform {

std::wstring widen(std::string_view utf8);

}  // namespace tovra::platform
