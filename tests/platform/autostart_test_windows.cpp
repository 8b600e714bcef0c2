// Autostart as the registry value "VelmoraTovra" in the current user's Run key, read
// back through the registry API itself.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/autostart.h"
#include "platform/program_path.h"

namespace tovra::testing {
namespace {

const wchar_t* const RUN_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The value's type and data as the registry holds them; nothing when it is missing.
struct Value {
  DWORD type = 0;
  std::wstring data;
};
std::optional<Value> run_value() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
  Value v;
  DWORD size = 0;
  LONG rc = RegQueryValueExW(key, L"VelmoraTovra", nullptr, &v.type, nullptr, &size);
  if (rc == ERROR_SUCCESS) {
    v.data.resize(size / sizeof(wchar_t));
    rc = RegQueryValueExW(key, L"VelmoraTovra", nullptr, &v.type, reinterpret_cast<BYTE*>(v.data.data()), &size);
    while (!v.data.empty() && v.data.back() == L'\0') v.data.pop_back();
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::nullopt;
  return v;
}

std::wstring wide(const std::string& utf8) {
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

const wchar_t* const APPROVED_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// Writes the 12-byte mark Windows' Startup switches write: first byte 02 on, 03 off,
// then the time of the switch.
void mark_approved(BYTE first) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  BYTE data[12] = {first, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
  ASSERT_EQ(RegSetValueExW(key, L"VelmoraTovra", 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
  RegCloseKey(key);
}

bool approved_mark_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  LONG rc = RegQueryValueExW(key, L"VelmoraTovra", nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

void clear_approved_mark() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, APPROVED_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, L"VelmoraTovra");
  RegCloseKey(key);
}

class RunKey : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::autostart_set(false);
    clear_approved_mark();
  }
  void TearDown() override {
    platform::autostart_set(false);
    clear_approved_mark();
  }
};

TEST_F(RunKey, SwitchedOffInWindowsReadsOffAndSwitchingOnClearsTheMark) {
  ASSERT_TRUE(platform::autostart_set(true));
  mark_approved(0x03);  // Task Manager's "Disable": the Run value stays
  ASSERT_TRUE(run_value());
  EXPECT_FALSE(platform::autostart_get());

  ASSERT_TRUE(platform::autostart_set(true));
  EXPECT_TRUE(platform::autostart_get());
  EXPECT_FALSE(approved_mark_exists());
  EXPECT_TRUE(run_value());
}

TEST_F(RunKey, AnEnabledMarkOrNoMarkKeyIsOn) {
  ASSERT_TRUE(platform::autostart_set(true));
  mark_approved(0x02);
  EXPECT_TRUE(platform::autostart_get());
  RegDeleteKeyW(HKEY_CURRENT_USER, APPROVED_KEY);  // a PC whose Startup switches were never used
  EXPECT_TRUE(platform::autostart_set(true));
  EXPECT_TRUE(platform::autostart_get());
}

TEST_F(RunKey, OnWritesTheQuotedProgramAndGizliAsRegSzAndOffDeletesIt) {
  EXPECT_FALSE(platform::autostart_get());
  EXPECT_TRUE(platform::autostart_set(false)) << "off when no value exists succeeds";
  EXPECT_FALSE(run_value());

  ASSERT_TRUE(platform::autostart_set(true));
  EXPECT_TRUE(platform::autostart_get());
  auto v = run_value();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, static_cast<DWORD>(REG_SZ));
  std::wstring program = std::filesystem::absolute(platform::started_path()).lexically_normal().wstring();
  EXPECT_EQ(v->data, L"\"" + program + L"\" --gizli");

  // On again with another path: one value, the new path.
  ASSERT_TRUE(platform::autostart_set(true, "C:\\Program Files\\Velmora Tovra\\qx_tovra.exe"));
  v = run_value();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data, L"\"C:\\Program Files\\Velmora Tovra\\qx_tovra.exe\" --gizli");

  EXPECT_TRUE(platform::autostart_set(false));
  EXPECT_FALSE(platform::autostart_get());
  EXPECT_FALSE(run_value());
}

TEST_F(RunKey, AValueNamingAnotherPlaceOrOfAnotherTypeStillCountsAsOn) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  DWORD one = 1;
  ASSERT_EQ(RegSetValueExW(key, L"VelmoraTovra", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_TRUE(platform::autostart_get());
}

TEST_F(RunKey, LettersOutsideAsciiSurviveTheRegistry) {
  std::string program = "C:\\Users\\\xc9\x99li\\qx_tovra.exe";  // "əli"
  ASSERT_TRUE(platform::autostart_set(true, program));
  auto v = run_value();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->data, L"\"" + wide(program) + L"\" --gizli");
}

}  // namespace
}  // namespace tovra::testing
