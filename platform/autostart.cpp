#include "platform/autostart.h"

#include <filesystem>

#include "platform/program_path.h"

namespace tovra::platform {

namespace fs = std::filesystem;

std::string autostart_program() {
  std::string started = started_path();
  // A bare name was looked up on PATH, not in the working folder.
  if (fs::path(started).filename() == fs::path(started)) {
    std::string file = program_file();
    if (!file.empty()) return file;
  }
  std::error_code ec;
  fs::path p = fs::absolute(started, ec);
  return (ec ? fs::path(started) : p).lexically_normal().string();
}

bool autostart_set(bool on) { return autostart_set(on, on ? autostart_program() : std::string()); }

}  // namespace tovra::platform
