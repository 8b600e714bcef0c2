#include "platform/real_path.h"

#include <algorithm>

namespace tovra::platform {

std::optional<std::filesystem::path> real_path_inside(const std::filesystem::path& folder,
                                                      const std::filesystem::path& p) {
  std::optional<std::filesystem::path> real = real_path(p);
  if (!real) return std::nullopt;
  std::optional<std::filesystem::path> root = real_path(folder);
  if (!root) return std::nullopt;
  // Whole components: "/web-other" is not inside "/web".
  if (std::mismatch(root->begin(), root->end(), real->begin(), real->end()).first != root->end())
    return std::nullopt;
  return real;
}

}  // namespace tovra::platform
