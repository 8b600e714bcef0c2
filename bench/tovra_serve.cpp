// tovra-serve: the real Store and web server without the window, for benchmarks and
// black-box tests. The data folder comes from QX_TOVRA_DIR.
//
//   tovra-serve [--port N] [--web DIR] [--setup BIZ OWNER PHONE PASS PIN]
//
// --setup runs the local set-up first when the shop is not configured yet.
// Prints "listening on PORT" once it serves and stops cleanly on SIGINT or SIGTERM
// (a console Ctrl+C or Ctrl+Break on Windows).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench/harness_process.h"
#include "platform/command_line.h"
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
  std::vector<std::string> args = tovra::platform::command_line(argc, argv);
  for (size_t k = 1; k < args.size(); ++k) {
    const std::string& a = args[k];
    if (a == "--port" && k + 1 < args.size()) {
      auto n = tovra::whole_number_text(args[++k]);
      if (!n || *n < 0 || *n > 65535) return usage();
      port = static_cast<int>(*n);
    } else if (a == "--web" && k + 1 < args.size()) {
      web = args[++k];
    } else if (a == "--setup" && k + 5 < args.size()) {
      setup.assign(args.begin() + static_cast<std::ptrdiff_t>(k) + 1, args.begin() + static_cast<std::ptrdiff_t>(k) + 6);
      k += 5;
    } else {
      return usage();
    }
  }

  tovra::harness::prepare_process();

  try {
    tovra::Store store;
    if (!setup.empty() && !store.configured())
      store.setup_local(setup[0], setup[1], setup[2], setup[3], setup[4]);
    tovra::Server server(store, port, web);
    server.start();
    std::cout << "listening on " << server.port << std::endl;
    tovra::harness::wait_for_stop_request();
    server.stop();
  } catch (const std::exception& e) {
    std::cerr << "tovra-serve: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
