// The program path from /proc.
#include <filesystem>
#include <fstream>

#include "platform/program_path.h"

namespace tovra::platform {

namespace fs = std::filesystem;

std::string program_file() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string started_path() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(f, arg0, '\0');
  return arg0;
}

}  // namespace tovra::platform
