// Autostart as the value "VelmoraTovra" in HKEY_CURRENT_USER\…\Run.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

#include "platform/autostart.h"
#include "platform/wide.h"

namespace tovra::platform {

namespace {

const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const VALUE = L"VelmoraTovra";

}  // namespace

std::string autostart_command(const std::string& program) { return "\"" + program + "\" --gizli"; }

bool autostart_get() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  LONG rc = RegQueryValueExW(key, VALUE, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;  // whatever the value's type and data
}

bool autostart_set(bool on, const std::string& program) {
  HKEY key = nullptr;
  // The key is opened to set values only and never created.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return false;
  bool ok = true;
  if (on) {
    std::wstring data = widen(autostart_command(program));
    ok = RegSetValueExW(key, VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  } else {
    RegDeleteValueW(key, VALUE);  // no such value counts as off already
  }
  RegCloseKey(key);
  return ok;
}

}  // namespace tovra::platform
