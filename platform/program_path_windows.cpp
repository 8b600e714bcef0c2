// The program path from the module file name and the wide command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/program_path.h"

namespace tovra::platform {

namespace fs = std::filesystem;

std::string program_file() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return fs::path(buf).string();
}

std::string started_path() {
  return __wargv && __wargv[0] ? fs::path(__wargv[0]).string() : std::string();
}

}  // namespace tovra::platform
