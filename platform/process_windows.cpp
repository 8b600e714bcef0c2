// A detached process through CreateProcessW, inheriting no handles.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>

#include "platform/process.h"
#include "platform/wide.h"

namespace tovra::platform {

void start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "CreateProcess");
  std::wstring program = widen(argv[0]);
  std::wstring line = widen(windows_command_line(argv));  // CreateProcessW may write into it
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateProcess " + argv[0]);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

}  // namespace tovra::platform
