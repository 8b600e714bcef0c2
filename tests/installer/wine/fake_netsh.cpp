// A stand-in for Windows' netsh.exe in the installer tests: appends its whole command
// line (UTF-8, one line) to the file named by TOVRA_FAKE_NETSH_LOG, answers "Ok." as
// netsh does, and ends with the status in TOVRA_FAKE_NETSH_STATUS (0 when unset), so a
// test can make it fail.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const wchar_t* log = _wgetenv(L"TOVRA_FAKE_NETSH_LOG");
  if (!log) return 2;
  const wchar_t* line = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, line, -1, utf8.data(), n, nullptr, nullptr);
  FILE* f = _wfopen(log, L"ab");
  if (!f) return 3;
  std::fprintf(f, "%s\n", utf8.c_str());
  if (std::fclose(f) != 0) return 3;
  std::printf("Ok.\r\n\r\n");
  const wchar_t* status = _wgetenv(L"TOVRA_FAKE_NETSH_STATUS");
  return status ? _wtoi(status) : 0;
}
