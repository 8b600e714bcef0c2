/*
 * Tunes and queries a socket's kernel send queue through two socket options and one ioctl.
 */
#include "server/send_queue.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace tovra::http {

void bound_send_queue(SocketHandle s) {
  int bytes = SEND_QUEUE;
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void discard_on_close(SocketHandle s) {
  // Linger on with a zero timeout is what turns the close into a reset.
  linger l{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::optional<size_t> unacknowledged(SocketHandle s) {
  int queued = 0;
  if (::ioctl(s, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<size_t>(queued);
}

}  // namespace tovra::http
