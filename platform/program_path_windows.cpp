// The program path from the module file name and the wide command line.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include "platform/program_path.h"
#include "platform/wide.h"

namespace tovra::platform {

std::string program_file() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf.resize(n);
  return narrow(buf);
}

std::string started_path() {
  // From the wide command line: __wargv is filled only in programs built for wmain.
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return {};
  std::string first = n > 0 ? narrow(wide[0]) : std::string();
  LocalFree(wide);
  return first;
}

}  // namespace tovra::platform
