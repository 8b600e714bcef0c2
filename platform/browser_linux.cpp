#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/browser.h"

namespace tovra::platform {

namespace {

// The first PATH folder that holds an executable regular file `name`, joined with it.
std::string on_path(const std::string& name) {
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  for (size_t pos = 0; pos <= path.size();) {
    size_t end = path.find(':', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string folder(path.substr(pos, end - pos));
    pos = end + 1;
    if (folder.empty()) continue;  // an empty entry would mean the working folder: not trusted
    std::filesystem::path p = std::filesystem::path(folder) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

}  // namespace

std::vector<std::string> browser_candidates() {
  std::vector<std::string> out;
  for (const char* name : {"chromium", "google-chrome", "microsoft-edge"}) {
    std::string p = on_path(name);
    if (!p.empty()) out.push_back(p);
  }
  return out;
}

}  // namespace tovra::platform
