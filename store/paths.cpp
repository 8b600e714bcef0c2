#include "store/paths.h"

#include <cstdlib>
#include <filesystem>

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

std::string data_dir_path() {
  const char* env = std::getenv("QX_TOVRA_DIR");
  return (env && *env) ? std::string(env) : default_data_dir();
}

std::string data_dir() {
  std::string dir = data_dir_path();
  std::filesystem::create_directories(dir);  // throws, naming the path, when it cannot
  return dir;
}

}  // namespace tovra
