#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "platform/process.h"

namespace tovra::platform {

namespace {

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// Closes the descriptors lo…hi in a child before exec (async-signal-safe).
void close_fds(unsigned lo, unsigned hi) {
  if (lo > hi) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, lo, hi, 0u) == 0) return;
#endif
  long max = ::sysconf(_SC_OPEN_MAX);
  unsigned top = max > 0 ? static_cast<unsigned>(max) - 1 : 1023u;
  for (unsigned fd = lo; fd <= hi && fd <= top; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "start_detached");
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) fail("open /dev/null");
  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(null);
    throw std::system_error(e, std::generic_category(), "pipe");
  }
  pid_t child = ::fork();
  if (child < 0) {
    int e = errno;
    ::close(null), ::close(report[0]), ::close(report[1]);
    throw std::system_error(e, std::generic_category(), "fork");
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on: the parent has other threads.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    // The report end goes above the standard three, still closed on exec.
    int keep = ::fcntl(report[1], F_DUPFD_CLOEXEC, 3);
    if (keep < 0) ::_exit(1);
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(null, fd);
      ::fcntl(fd, F_SETFD, 0);
    }
    // Nothing else of this process reaches the new program.
    close_fds(3, static_cast<unsigned>(keep) - 1);
    close_fds(static_cast<unsigned>(keep) + 1, ~0u);
    ::execv(args[0], args.data());
    int e = errno;
    ssize_t w = ::write(keep, &e, sizeof e);
    (void)w;
    ::_exit(127);
  }
  ::close(null);
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) throw std::system_error(err, std::generic_category(), argv[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::system_error(EAGAIN, std::generic_category(), "fork");
}

}  // namespace tovra::platform
