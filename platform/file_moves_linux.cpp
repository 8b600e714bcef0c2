#include <system_error>

#include "platform/file_moves.h"
#include "platform/utf8_path.h"

namespace tovra::platform {

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  return ec ? ec.message() : std::string();
}

std::string remove_file(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::remove(p, ec);
  return ec ? ec.message() : std::string();
}

}  // namespace tovra::platform
