#pragma once
// Windows only: the UTF-8 text of our strings as the wide text of the system's calls,
// and back.
#include <string>
#include <string_view>

namespace tovra::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
inline std::string narrow(const wchar_t* utf16) { return utf16 ? narrow(std::wstring_view(utf16)) : std::string(); }

}  // namespace tovra::platform
