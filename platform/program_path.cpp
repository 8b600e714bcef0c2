#include "platform/program_path.h"
#include "platform/utf8_path.h"

#include <filesystem>

namespace tovra::platform {

namespace fs = std::filesystem;

std::vector<std::string> program_folders() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  std::string exe = program_file();
  fs::path first = exe.empty() ? cwd : path_from_utf8(exe).parent_path();
  fs::path started = path_from_utf8(started_path()).parent_path();
  fs::path second = started.empty() ? cwd : (started.is_absolute() ? started : cwd / started);
  return {utf8_of(first), utf8_of(second.lexically_normal())};
}

}  // namespace tovra::platform
