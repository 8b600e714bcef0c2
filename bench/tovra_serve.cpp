// tovra-serve: the real Store and web server without the window, for benchmarks and
// black-box tests. The data folder comes from QX_TOVRA_DIR.
//
//   tovra-serve [--port N] [--web DIR] [--setup BIZ OWNER PHONE PASS PIN]
//
// --setup runs the local set-up first when the shop is not configured yet.
// Prints "listening on PORT" once it serves and stops cleanly on SIGINT or SIGTERM.
#include <signal.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "server/server.h"
#include "store/numbers.h"

namespace {

int usage() {
  std::cerr << "usage: tovra-serve [--port N] [--web DIR] [--setup BIZ OWNER PHONE PASS PIN]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = tovra::PORT;
  std::optional<std::string> web;
  std::vector<std::string> setup;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a == "--port" && k + 1 < argc) {
      auto n = tovra::whole_number_text(argv[++k]);
      if (!n || *n < 0 || *n > 65535) return usage();
      port = static_cast<int>(*n);
    } else if (a == "--web" && k + 1 < argc) {
      web = argv[++k];
    } else if (a == "--setup" && k + 5 < argc) {
      setup.assign(argv + k + 1, argv + k + 6);
      k += 5;
    } else {
      return usage();
    }
  }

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

  // The signals are taken by sigwait below, never by a serving thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  try {
    tovra::Store store;
    if (!setup.empty() && !store.configured())
      store.setup_local(setup[0], setup[1], setup[2], setup[3], setup[4]);
    tovra::Server server(store, port, web);
    server.start();
    std::cout << "listening on " << server.port << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "tovra-serve: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
