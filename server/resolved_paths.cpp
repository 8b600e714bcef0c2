#include "server/resolved_paths.h"

#include <mutex>

#include "platform/real_path.h"

namespace tovra::http {

namespace fs = std::filesystem;

std::optional<fs::path> ResolvedPaths::inside(const fs::path& folder, const fs::path& p, const FileStamp& stamp) {
  // The folder is part of the key: the same file may lie inside one folder and not another.
  std::string key = folder.string();
  key += '\0';
  key += p.string();
  {
    std::shared_lock g(m_);
    if (auto it = paths_.find(key); it != paths_.end() && it->second.stamp == stamp) return it->second.real;
  }
  Resolved r{stamp, platform::real_path_inside(folder, p)};
  // Resolved after the stamp was taken: when the file changed meanwhile, the next request
  // finds another stamp and resolves again.
  std::unique_lock g(m_);
  if (paths_.size() >= MAX_PATHS && !paths_.contains(key)) paths_.clear();
  paths_[std::move(key)] = r;
  return r.real;
}

}  // namespace tovra::http
