#include "store/paths.h"

#include <cstdlib>
#include <filesystem>

#include "platform/env.h"

namespace tovra {

std::string default_data_dir() {
#ifdef _WIN32
  return "C:\\Velmora\\Tovra\\data";
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.local/share";
  }
  return base + "/Velmora/Tovra/data";
#endif
}

std::string data_dir() {
  std::optional<std::string> env = platform::get_env("QX_TOVRA_DIR");
  std::string dir = (env && !env->empty()) ? *env : default_data_dir();
  // Throws, naming the path, when it cannot. The text is UTF-8 on every platform.
  std::filesystem::create_directories(
      std::filesystem::path(std::u8string(dir.begin(), dir.end())));
  return dir;
}

}  // namespace tovra
