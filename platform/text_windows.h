#pragma once
// UTF-8 and the UTF-16 of the Windows "W" functions. Windows builds only.
#include <string>
#include <string_view>

namespace tovra::platform {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
inline std::string narrow(const wchar_t* utf16) {
  return utf16 ? narrow(std::wstring_view(utf16)) : std::string();
}

}  // namespace tovra::platform
