// Autostart as an XDG autostart entry of the user's desktop session.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/autostart.h"

namespace tovra::platform {

namespace fs = std::filesystem;

namespace {

// $XDG_CONFIG_HOME/autostart/VelmoraTovra.desktop, else ~/.config/autostart/….
fs::path entry_file() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = fs::path(home && *home ? home : ".") / ".config";
  }
  return base / "autostart" / (std::string(AUTOSTART_NAME) + ".desktop");
}

}  // namespace

// The Exec value: the path as one quoted argument ('"', '`', '$' and '\' escaped by a
// backslash, '%' doubled), then the string escapes of the entry file (a '\' written twice).
std::string autostart_command(const std::string& program) {
  std::string arg = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += "\" --gizli";
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

bool autostart_get() {
  std::error_code ec;
  return fs::is_regular_file(entry_file(), ec);
}

bool autostart_set(bool on, const std::string& program) {
  const fs::path file = entry_file();
  std::error_code ec;
  if (!on) {
    fs::remove(file, ec);  // a missing entry is already off
    return !ec;
  }
  // A line break cannot be written into the entry; an empty or relative path names nothing.
  if (program.empty() || !fs::path(program).is_absolute() || program.find_first_of("\r\n") != std::string::npos)
    return false;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return false;
  // Written beside the entry and renamed over it, so a session never reads half of it.
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Velmora Tovra\n"
        << "Exec=" << autostart_command(program) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    if (!out) {
      out.close();
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return false;
  }
  return true;
}

}  // namespace tovra::platform
