// Autostart as the value "VelmoraTovra" in HKEY_CURRENT_USER\…\Run, unless Windows'
// own switch has marked it off in …\Explorer\StartupApproved\Run.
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
// Where Windows' own switches mark an entry of the Run key as on or off.
const wchar_t* const APPROVED_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t* const VALUE = L"VelmoraTovra";

// Whether Windows' own switch holds the entry off.
bool switched_off_by_windows() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  std::string data;
  LONG rc = RegQueryValueExW(key, VALUE, nullptr, nullptr, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    data.resize(size);
    rc = RegQueryValueExW(key, VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &size);
    data.resize(rc == ERROR_SUCCESS ? size : 0);
  }
  RegCloseKey(key);
  return startup_approved_says_off(data);
}

// Removes Windows' own mark, so that the entry counts as on again; true when none stays.
bool clear_windows_switch() {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_SET_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) return false;
  rc = RegDeleteValueW(key, VALUE);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace

std::string autostart_command(const std::string& program) { return "\"" + program + "\" --gizli"; }

bool autostart_get() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  LONG rc = RegQueryValueExW(key, VALUE, nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS && !switched_off_by_windows();  // whatever the Run value's type and data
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
  if (on && ok) ok = clear_windows_switch();
  return ok;
}

}  // namespace tovra::platform
