#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include "platform/command_line.h"
#include "platform/wide.h"

namespace tovra::platform {

std::vector<std::string> command_line(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return {argv, argv + argc};
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k) out.push_back(narrow(wide[k]));
  LocalFree(wide);
  return out;
}

}  // namespace tovra::platform
