#pragma once
// Inside the web server: the event loops, the running listener with the limits its
// connections share, and the accepting side, which is declared here once and built per
// platform (accept_linux.cpp, accept_windows.cpp).
#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "server/admission.h"
#include "server/device_book.h"
#include "server/request_cycle.h"
#include "server/server.h"

namespace tovra {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;

// One event loop and its thread, with the buffers its connections read into.
struct Loop {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  std::array<char, http::READ_CHUNK> accept_buf;  // reads on the loop's accepter, where it has one
  std::array<char, http::READ_CHUNK> buf;         // the loop thread's reads
  std::thread thread;
};

class Httpd;
class Conn;

// The cores this process may run on (a process pinned to two cores gets two loops).
int usable_cores();

// Whether a listen failed because the system has no IPv6 loopback (IPv6 switched off):
// the PC's browser then reaches the till over 127.0.0.1 alone.
bool no_ipv6_loopback(const std::system_error& e);

// Takes connections from the listening sockets and hands them to the listener's
// admission. On Linux each loop has an accepting thread of its own, blocked in accept()
// on the listening socket of every interface: the kernel wakes a single blocked
// accepter per connection, where a loop watching the socket would wake every loop. The
// accepter serves a connection on the spot when its request has come and its reply fits
// the socket, and hands only connections that must wait to its loop. Further listening
// sockets (the IPv6 loopback) have one accepting thread each that hands connections to
// the loops in turn. On Windows the first loop accepts for all and hands connections
// out in turn.
class Accepting {
 public:
  explicit Accepting(Httpd& h);
  ~Accepting();
  Accepting(const Accepting&) = delete;
  Accepting& operator=(const Accepting&) = delete;

  // Sets who else may bind the port, before the bind.
  static void claim_port(tcp::acceptor& a, ErrorCode& ec);
  // Takes over a bound, listening socket, the one on every interface first.
  void take(tcp::acceptor a, ErrorCode& ec);
  // Starts accepting, once the loop threads run.
  void start();
  // Closes the listening socket and waits until nothing accepts any more.
  void stop();
  // A connection slot came free: accepting waits no more.
  void slot_freed();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The running listener with its loops, its API threads and the limits they share.
class Httpd {
 public:
  Httpd(http::Content content, const ServerLimits& limits, std::shared_ptr<std::atomic<int>> open);
  ~Httpd() { shutdown(); }

  // Binds and listens on one more socket; returns the port bound.
  unsigned short listen(tcp::endpoint ep);
  void run();
  // Closes the listening socket; connections go on until they end.
  void stop_accepting();
  // Ends every connection and every thread.
  void shutdown();

  // Serves a connection accepted on a slot, or closes it at once when it is refused.
  void count_in(std::shared_ptr<Conn> c);
  // A connection slot came free, or a connection waits that a newcomer may displace:
  // accepting waits no more.
  void slot_freed();

  http::Content content;
  const ServerLimits limits;
  std::atomic<bool> stopped{false};
  ConnectionSlots slots;
  BodyBudget budget;
  HeadBudget heads;
  // Which device each API request comes from, and its rank in the API threads' turns.
  DeviceBook devices;
  bool running = false;  // the loop threads were started
  bool ended = false;
  // Near the end, so that the loops (and the connections their handlers hold) go before
  // the limits those connections give back to.
  std::vector<std::unique_ptr<Loop>> loops;
  // After the loops, so that it goes before them: its sockets and timers are theirs.
  Accepting accepting;
  // Reads the files that replies send, one at a time (see Conn::read_file_elsewhere).
  asio::thread_pool file_reads{1};
  // Last, so that it goes first: a request handed to it after its threads were joined
  // (on the way to the stop) holds its connection, which must close while its loop is
  // still there.
  ApiThreads api;
};

}  // namespace tovra
