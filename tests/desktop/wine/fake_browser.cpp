// A stand-in browser for the Windows tests: appends its whole command line, in UTF-8 and
// followed by a line break, to the file named by TOVRA_FAKE_BROWSER_LOG, and ends.
#include "tests/support/command_line_record.h"

int main() { return tovra::testing::record_command_line(L"TOVRA_FAKE_BROWSER_LOG"); }
