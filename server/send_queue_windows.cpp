#include "server/send_queue.h"

#include <winsock2.h>

namespace tovra::http {

void bound_send_queue(SocketHandle s) {
  int bytes = SEND_QUEUE;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

void discard_on_close(SocketHandle s) {
  linger l{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

// Winsock tells no count of the bytes not yet acknowledged: a reply's last bytes are
// left to the system's own close, which goes on sending them.
std::optional<size_t> unacknowledged(SocketHandle) { return std::nullopt; }

}  // namespace tovra::http
