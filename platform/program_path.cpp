#include "platform/program_path.h"

#include <filesystem>

namespace tovra::platform {

namespace fs = std::filesystem;

std::vector<std::string> program_folders() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  std::string exe = program_file();
  fs::path first = exe.empty() ? cwd : fs::path(exe).parent_path();
  fs::path started = fs::path(started_path()).parent_path();
  fs::path second = started.empty() ? cwd : (started.is_absolute() ? started : cwd / started);
  return {first.string(), second.lexically_normal().string()};
}

}  // namespace tovra::platform
