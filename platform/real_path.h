#pragma once
// Paths as the file system resolves them: every symbolic link (and, on Windows, every
// junction) along the way followed, so that where a path really leads can be told.
#include <filesystem>
#include <optional>

namespace tovra::platform {

// The absolute path of an existing file or folder with every link along it resolved;
// nullopt when it does not exist or cannot be resolved.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& p);

// The resolved path of `p` when it lies inside `folder` (resolved the same way), or is
// the folder itself; nullopt when it leads outside, or either does not exist.
std::optional<std::filesystem::path> real_path_inside(const std::filesystem::path& folder,
                                                      const std::filesystem::path& p);

}  // namespace tovra::platform
