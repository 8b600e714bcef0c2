#include "platform/real_path.h"

#include <windows.h>

#include <string>

namespace tovra::platform {

// The C++ library of the Windows build resolves ".." but follows no link or junction, so
// the system says where an open handle really leads.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& p) {
  // Folders open only with backup semantics; opening asks for no access to the bytes.
  HANDLE h = ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  if (n >= out.size()) {
    out.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= out.size()) return std::nullopt;
  out.resize(n);
  // "\\?\C:\..." for a drive, "\\?\UNC\server\share\..." for a share.
  if (out.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    out.replace(0, 8, L"\\\\");
  } else if (out.rfind(L"\\\\?\\", 0) == 0) {
    out.erase(0, 4);
  }
  return std::filesystem::path(out);
}

}  // namespace tovra::platform
