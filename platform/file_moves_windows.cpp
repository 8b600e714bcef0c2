#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <thread>

#include "platform/file_moves.h"
#include "platform/system_message.h"

namespace tovra::platform {

namespace {

// The failures a scanner or a copy program holding the file gives for a moment (the
// ones SQLite retries for its own files).
bool held_by_another(int code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION || code == ERROR_ACCESS_DENIED;
}

std::string retried(const char* call, const FileStep& step) {
  int code = retry_while_held(step, held_by_another, 10, std::chrono::milliseconds(25),
                              [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  return code == 0 ? std::string() : failure_text(call, static_cast<unsigned long>(code));
}

}  // namespace

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return retried("MoveFileEx", [&] {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    return static_cast<int>(GetLastError());
  });
}

std::string remove_file(const std::filesystem::path& p) {
  return retried("DeleteFile", [&] {
    if (DeleteFileW(p.c_str())) return 0;
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : static_cast<int>(e);
  });
}

}  // namespace tovra::platform
