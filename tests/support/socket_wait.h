#pragma once
// Waits for a test client's socket without a platform's poll in the tests themselves.
#include <chrono>

#include <boost/asio/ip/tcp.hpp>

namespace tovra::testing {

// True when the socket can be read (data, end of stream or an error) within `wait`.
bool wait_readable(boost::asio::ip::tcp::socket& s, std::chrono::milliseconds wait);

}  // namespace tovra::testing
