#pragma once
// For the Windows stand-ins of system tools and browsers (netsh.exe, chrome.exe) that the
// tests put where the program looks for them: the stand-in's whole command line, as
// Windows handed it over, appended in UTF-8 as one line to the file the environment
// variable names.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tovra::testing {

// 0 when the line was written; 2 when the variable is not set, 3 when the file cannot
// be written (the stand-in's exit status then tells the test why).
inline int record_command_line(const wchar_t* log_variable) {
  const wchar_t* log = _wgetenv(log_variable);
  if (!log) return 2;
  const wchar_t* line = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), n, nullptr, nullptr);
  FILE* f = _wfopen(log, L"ab");
  if (!f) return 3;
  std::fprintf(f, "%s\n", utf8.c_str());
  return std::fclose(f) == 0 ? 0 : 3;
}

}  // namespace tovra::testing
