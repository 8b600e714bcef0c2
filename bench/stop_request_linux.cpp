#include <pthread.h>
#include <signal.h>

#include "bench/stop_request.h"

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

void prepare_stop_request() {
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
