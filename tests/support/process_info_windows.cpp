/*
 * Gets the program's path and thread count from the Win32 API.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "tests/support/process_info.h"

namespace tovra::testing {

std::filesystem::path own_executable() {
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // The returned length leaves out the terminator, so this cuts off the unused zeros.
  buf.resize(n);
  return std::filesystem::path(buf);
}

int thread_count() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return -1;
  DWORD me = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 e{};
  // Thread32First fails unless the size is filled in first.
  e.dwSize = sizeof e;
  // The snapshot covers the threads of the whole system, hence the owner check.
  for (BOOL more = Thread32First(snap, &e); more; more = Thread32Next(snap, &e))
    if (e.th32OwnerProcessID == me) ++n;
  CloseHandle(snap);
  return n;
}

}  // namespace tovra::testing
