#pragma once
// Where the files that requests name really lead once their links resolve, so that no
// file outside the folder a route serves is ever opened, whatever links lie inside it.
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "server/file_cache.h"

namespace tovra::http {

// Each path is resolved once and remembered while the file it leads to keeps its stamp:
// a link moved to another file moves the stamp too, and resolves again.
class ResolvedPaths {
 public:
  // The resolved path of `p`, whose stamp (links followed) is `stamp`, when it lies
  // inside `folder`; nullopt when it leads out of it.
  std::optional<std::filesystem::path> inside(const std::filesystem::path& folder, const std::filesystem::path& p,
                                              const FileStamp& stamp);
  // Paths remembered at most; a new one past them starts afresh.
  static constexpr size_t MAX_PATHS = 4096;

 private:
  struct Resolved {
    FileStamp stamp;
    std::optional<std::filesystem::path> real;  // none: it leads out
  };

  std::shared_mutex m_;
  std::unordered_map<std::string, Resolved> paths_;
};

}  // namespace tovra::http
