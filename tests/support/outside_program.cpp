/*
 * Builds the command for a child process from an environment variable or a fallback, and rewrites
 * paths for it.
 */
#include "tests/support/outside_program.h"

#include <cstdlib>
#include <sstream>

namespace tovra::testing {

OutsideProgram OutsideProgram::from_env(const char* variable, const std::string& fallback) {
  OutsideProgram p;
  const char* env = std::getenv(variable);
  if (!env || !*env) {
    p.command = {fallback};
  } else {
    std::stringstream in(env);
    // Empty parts are dropped: "a||b.exe" gives "a" and "b.exe".
    for (std::string part; std::getline(in, part, '|');)
      if (!part.empty()) p.command.push_back(part);
  }
  const std::string& last = p.command.back();
  // The length test keeps the offset from wrapping below zero.
  p.windows = last.size() > 4 && last.compare(last.size() - 4, 4, ".exe") == 0;
  return p;
}

std::string OutsideProgram::path(const std::filesystem::path& p) const {
  if (!windows) return p.string();
  // Expects an absolute path: "/tmp/a" becomes "Z:\tmp\a".
  std::string out = "Z:" + p.string();
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

}  // namespace tovra::testing
