#include "platform/real_path.h"

#include <system_error>

namespace tovra::platform {

std::optional<std::filesystem::path> real_path(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path real = std::filesystem::canonical(p, ec);
  if (ec) return std::nullopt;
  return real;
}

}  // namespace tovra::platform
