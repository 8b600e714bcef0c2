/*
 * Reads the test program's path and thread count from /proc.
 */
#include <fstream>
#include <string>

#include "tests/support/process_info.h"

namespace tovra::testing {

std::filesystem::path own_executable() { return std::filesystem::read_symlink("/proc/self/exe"); }

int thread_count() {
  std::ifstream f("/proc/self/status");
  std::string line;
  // "Threads:" has eight characters; std::stoi skips the whitespace left before the number.
  while (std::getline(f, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

}  // namespace tovra::testing
