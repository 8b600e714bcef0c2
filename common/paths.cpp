#include "common/paths.h"

#include <filesystem>

#include "platform/env.h"
#include "platform/utf8_path.h"

namespace tovra {

namespace {

// The variable's value; empty when it is unset.
std::string env_text(const char* name) { return platform::get_env(name).value_or(""); }

}  // namespace

std::string default_data_dir() {
#ifdef _WIN32
  return "C:\\Velmora\\Tovra\\data";
#else
  std::string base = env_text("XDG_DATA_HOME");
  if (base.empty()) {
    const std::string home = env_text("HOME");
    base = (home.empty() ? std::string(".") : home) + "/.local/share";
  }
  return base + "/Velmora/Tovra/data";
#endif
}

std::string data_dir_path() {
  // Read wide on Windows: a folder outside the code page ("C:\Dükan Rəşad") stays itself.
  const std::string env = env_text("QX_TOVRA_DIR");
  return env.empty() ? default_data_dir() : env;
}

std::string data_dir() {
  std::string dir = data_dir_path();
  std::filesystem::create_directories(platform::path_from_utf8(dir));  // throws, naming the path, when it cannot
  return dir;
}

}  // namespace tovra
