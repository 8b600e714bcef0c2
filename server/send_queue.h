#pragma once
// What the kernel holds for a connection's sending side: bounded while a reply goes out,
// watched until the client has it all, discarded when the connection is dropped.
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <optional>

namespace tovra::http {

using SocketHandle = boost::asio::ip::tcp::socket::native_handle_type;

// The bytes the kernel queues at most for one reply to go out: a phone on a weak Wi-Fi
// that reads slowly holds no more than this of the kernel's memory, and a file is still
// sent at tens of megabytes a second over a few milliseconds of round trip. (Linux
// doubles the figure asked for, for its own bookkeeping.)
constexpr int SEND_QUEUE = 64 * 1024;

// Bounds the kernel's queue of bytes to send on the socket to SEND_QUEUE.
void bound_send_queue(SocketHandle s);
// The socket's close resets the connection and discards whatever is still queued,
// instead of leaving it for the kernel to send to a client that has stopped reading.
void discard_on_close(SocketHandle s);
// Bytes handed to the kernel that the client has not acknowledged yet; nullopt where
// the system cannot tell.
std::optional<size_t> unacknowledged(SocketHandle s);

}  // namespace tovra::http
