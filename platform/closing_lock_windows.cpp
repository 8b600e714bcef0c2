#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>
#include <thread>

#include "platform/closing_lock.h"
#include "platform/wide.h"

namespace tovra::platform {

namespace {

HANDLE open_mark(const std::string& path, DWORD disposition) {
  return ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock(HANDLE h, DWORD flags) {
  OVERLAPPED at{};
  return ::LockFileEx(h, flags, 0, 1, 0, &at) != 0;
}

}  // namespace

ClosingLock::ClosingLock(const std::string& path) {
  HANDLE h = open_mark(path, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE)
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), path);
  if (!lock(h, LOCKFILE_EXCLUSIVE_LOCK)) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    throw std::system_error(static_cast<int>(e), std::system_category(), path);
  }
  handle_ = reinterpret_cast<long long>(h);
}

ClosingLock::~ClosingLock() {
  // Windows gives a lock left at the close back only "after the system sees fit", not at
  // once: a start waiting for the mark would wait on. Unlocked first, it is free now.
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  OVERLAPPED at{};
  ::UnlockFileEx(h, 0, 1, 0, &at);
  ::CloseHandle(h);
}

bool wait_closed(const std::string& path, std::chrono::milliseconds limit) {
  HANDLE h = open_mark(path, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool free = false;
  for (;;) {
    if (lock(h, LOCKFILE_FAIL_IMMEDIATELY)) {
      OVERLAPPED at{};
      ::UnlockFileEx(h, 0, 1, 0, &at);
      free = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::CloseHandle(h);
  return free;
}

}  // namespace tovra::platform
#endif
