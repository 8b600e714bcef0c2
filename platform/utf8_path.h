#pragma once
// Paths from and to the UTF-8 text every string of ours holds. On Windows a path made
// from a narrow std::string is decoded in the C runtime's code page, not as UTF-8
// (mingw's std::filesystem::path, fopen, std::ifstream of a string): "C:\Users\Rəşad"
// would name another folder. Every path is built through these two, on every platform
// (on Linux both change nothing).
#include <filesystem>
#include <string>
#include <string_view>

namespace tovra::platform {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_of(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tovra::platform
