/*
 * Waits on one socket with poll(); a timeout (0) or failure (-1) gives false.
 */
#include <poll.h>

#include "tests/support/socket_wait.h"

namespace tovra::testing {

bool wait_readable(boost::asio::ip::tcp::socket& s, std::chrono::milliseconds wait) {
  pollfd p{s.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(wait.count())) > 0;
}

}  // namespace tovra::testing
