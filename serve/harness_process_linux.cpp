#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "serve/harness_process.h"

namespace tovra::harness {

namespace {
sigset_t stop_signals() {
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGINT);
  sigaddset(&s, SIGTERM);
  return s;
}
}  // namespace

void prepare_process() {
#ifdef __GLIBC__
  // glibc gives every thread that allocates its own heap arena and keeps freed memory in
  // each: with the server's loop and API threads building replies, the process would
  // hold twice the memory it uses. A few shared arenas serve these threads as fast.
  mallopt(M_ARENA_MAX, 4);
#endif
  // Every open connection takes a descriptor: allow as many as the system lets us.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // The signals are taken by sigwait, never by a serving thread (threads inherit the mask).
  sigset_t s = stop_signals();
  pthread_sigmask(SIG_BLOCK, &s, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop_request() {
  sigset_t s = stop_signals();
  int sig = 0;
  sigwait(&s, &sig);
}

}  // namespace tovra::harness
