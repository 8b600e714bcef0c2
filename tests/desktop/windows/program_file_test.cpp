// The Windows program file as Explorer and the loader see it: a GUI program (no console
// window) with its version and icon, that needs no DLL beyond those of Windows itself.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/wide.h"

namespace tovra::testing {
namespace {

using platform::narrow;
using platform::widen;

std::wstring program() { return std::filesystem::path(QX_TOVRA_BIN).wstring(); }

// The program mapped as an image for reading: its headers and sections at their RVAs.
class MappedProgram {
 public:
  MappedProgram() {
    module_ = LoadLibraryExW(program().c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  }
  ~MappedProgram() {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module() const { return module_; }
  const unsigned char* base() const {
    return reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(module_) & ~uintptr_t(3));
  }
  const IMAGE_NT_HEADERS64* headers() const {
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base());
    return reinterpret_cast<const IMAGE_NT_HEADERS64*>(base() + dos->e_lfanew);
  }

 private:
  HMODULE module_ = nullptr;
};

TEST(ProgramFile, CarriesTheProductVersion) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program().c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program().c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  const std::string numbers = std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwProductVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwProductVersionLS));
  EXPECT_EQ(numbers, TOVRA_VERSION);
  for (const wchar_t* name : {L"ProductVersion", L"FileVersion"}) {
    wchar_t* text = nullptr;
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    ASSERT_TRUE(VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &len)) << narrow(name);
    EXPECT_EQ(narrow(text), TOVRA_VERSION);
  }
  wchar_t* product = nullptr;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                             reinterpret_cast<void**>(&product), &len));
  EXPECT_EQ(narrow(product), "Velmora Tovra");
}

TEST(ProgramFile, CarriesTheIconTheToolkitGivesItsWindows) {
  MappedProgram p;
  ASSERT_TRUE(p.module());
  for (int px : {16, 32, 48}) {
    HANDLE icon = LoadImageW(p.module(), L"IDI_ICON1", IMAGE_ICON, px, px, 0);
    EXPECT_TRUE(icon) << px << " px";
    if (icon) DestroyIcon(static_cast<HICON>(icon));
  }
}

TEST(ProgramFile, IsAGuiProgramThatNeedsOnlyTheSystemsDlls) {
  MappedProgram p;
  ASSERT_TRUE(p.module());
  const IMAGE_NT_HEADERS64* nt = p.headers();
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(dir.VirtualAddress, 0u);
  int imports = 0;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(p.base() + dir.VirtualAddress); d->Name; ++d) {
    const std::string dll = reinterpret_cast<const char*>(p.base() + d->Name);
    ++imports;
    // Found in the system folder alone (or one of the system's API sets), never beside
    // the program or on the PATH.
    HMODULE m = LoadLibraryExW(widen(dll).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    EXPECT_TRUE(m) << dll << " is not a DLL of the system";
    if (m) FreeLibrary(m);
  }
  EXPECT_GT(imports, 0);
}

}  // namespace
}  // namespace tovra::testing
