// Installed fonts on Windows: the Fonts folder of the Windows directory.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>

#include "platform/fonts.h"
#include "platform/utf8_path.h"

namespace tovra::platform {

std::optional<std::string> find_font_file(const std::string& file_name) {
  if (file_name.empty()) return std::nullopt;
  wchar_t dir[MAX_PATH];
  UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::path(dir) / L"Fonts" / path_from_utf8(file_name);
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return utf8_of(p);
}

}  // namespace tovra::platform
#endif
