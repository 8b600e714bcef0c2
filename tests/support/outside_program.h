#pragma once
// A program the test runs as a separate process: the Linux build's own, or the one an
// environment variable names, its parts separated by "|" (the Windows build's ctest
// passes "scripts/wine-run|build-windows/.../program.exe").
#include <filesystem>
#include <string>
#include <vector>

namespace tovra::testing {

struct OutsideProgram {
  std::vector<std::string> command;  // the program, then what comes before its own arguments
  bool windows = false;              // a .exe, run under Wine

  // `variable` when set and not empty, else `fallback` alone.
  static OutsideProgram from_env(const char* variable, const std::string& fallback);
  // A path as the program sees it: unchanged, or on Wine's Z: drive for a Windows one.
  std::string path(const std::filesystem::path& p) const;
};

}  // namespace tovra::testing
