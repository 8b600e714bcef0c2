/*
 * Waits on one socket with WSAPoll; a timeout (0) or SOCKET_ERROR (-1) gives false.
 */
#include <winsock2.h>

#include "tests/support/socket_wait.h"

namespace tovra::testing {

bool wait_readable(boost::asio::ip::tcp::socket& s, std::chrono::milliseconds wait) {
  WSAPOLLFD p{s.native_handle(), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, static_cast<INT>(wait.count())) > 0;
}

}  // namespace tovra::testing
