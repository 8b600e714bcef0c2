#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/closing_lock.h"

namespace tovra::platform {

ClosingLock::ClosingLock(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), path);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), path);
  }
  handle_ = fd;
}

ClosingLock::~ClosingLock() { ::close(static_cast<int>(handle_)); }  // closing gives the lock back

bool wait_closed(const std::string& path, std::chrono::milliseconds limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool free = false;
  for (;;) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      free = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::close(fd);
  return free;
}

}  // namespace tovra::platform
#endif
