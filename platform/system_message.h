#pragma once
// Windows only: the system's own text for an error code (GetLastError), as Windows
// words it in the PC's language.
#include <string>

namespace tovra::platform {

// "The process cannot access the file because it is being used by another process."
// Empty when the system has no text for the code.
std::string system_message(unsigned long code);
// "MoveFileEx failed (32): The process cannot access the file ..."
std::string failure_text(const char* call, unsigned long code);

}  // namespace tovra::platform
