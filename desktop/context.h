#pragma once
// What the screens take from the window that owns them: the Store, the server and the
// worker threads. The window makes one and owns everything it refers to.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/workers.h"
#include "server/server.h"
#include "store/store.h"

namespace tovra::desktop {

struct Context {
  Store& store;
  // The running server; none before a start and after a failed one.
  const std::unique_ptr<Server>& server;
  // Threads for the screens' longer actions; joined before the Store goes.
  Workers& workers;
  // Whether the start waits for the till's port, held by another socket for a while.
  const bool& waiting_for_port;
  // The addresses phones reach a running server at (its urls unless replaced).
  std::function<std::vector<std::string>(const Server&)> addresses = [](const Server& s) { return s.urls(); };
};

}  // namespace tovra::desktop
