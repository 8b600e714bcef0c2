#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_flush.h"

namespace tovra::platform {

std::string flush_file(const std::filesystem::path& p) {
  // A descriptor open for reading flushes the file's data all the same.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string failed;
  if (::fdatasync(fd) != 0) failed = std::strerror(errno);
  ::close(fd);
  return failed;
}

}  // namespace tovra::platform
