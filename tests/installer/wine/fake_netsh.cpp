// A stand-in for Windows' netsh.exe in the installer tests: appends its whole command
// line (UTF-8, one line) to the file named by TOVRA_FAKE_NETSH_LOG, answers "Ok." as
// netsh does, and ends with the status in TOVRA_FAKE_NETSH_STATUS (0 when unset), so a
// test can make it fail.
#include "tests/support/command_line_record.h"

int main() {
  if (int failed = tovra::testing::record_command_line(L"TOVRA_FAKE_NETSH_LOG")) return failed;
  std::printf("Ok.\r\n\r\n");
  const wchar_t* status = _wgetenv(L"TOVRA_FAKE_NETSH_STATUS");
  return status ? _wtoi(status) : 0;
}
