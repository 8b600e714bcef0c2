// A stand-in browser for the Windows tests: appends its whole command line, in UTF-8 and
// followed by a line break, to the file named by TOVRA_FAKE_BROWSER_LOG, and ends.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  const wchar_t* log = _wgetenv(L"TOVRA_FAKE_BROWSER_LOG");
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
