#include "platform/autostart.h"

#include <filesystem>

#include "platform/program_path.h"
#include "platform/utf8_path.h"

namespace tovra::platform {

namespace fs = std::filesystem;

std::string autostart_program() {
  const fs::path started = path_from_utf8(started_path());
  // A bare name was looked up on PATH, not in the working folder.
  if (started.filename() == started) {
    std::string file = program_file();
    if (!file.empty()) return file;
  }
  std::error_code ec;
  fs::path p = fs::absolute(started, ec);
  return utf8_of((ec ? started : p).lexically_normal());
}

bool startup_approved_says_off(const std::string& data) { return !data.empty() && data[0] == '\x03'; }

bool autostart_set(bool on) { return autostart_set(on, on ? autostart_program() : std::string()); }

}  // namespace tovra::platform
