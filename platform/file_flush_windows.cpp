#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/file_flush.h"
#include "platform/system_message.h"

namespace tovra::platform {

std::string flush_file(const std::filesystem::path& p) {
  // Flushing needs write access. SQLite holds the file open for reading and writing and
  // lets others do both; this handle lets SQLite go on, and delete the file, meanwhile.
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure_text("CreateFileW", ::GetLastError());
  std::string failed;
  if (!::FlushFileBuffers(h)) failed = failure_text("FlushFileBuffers", ::GetLastError());
  ::CloseHandle(h);
  return failed;
}

}  // namespace tovra::platform
