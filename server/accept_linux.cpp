// Accepting on Linux: an accepting thread per loop, blocked in accept() on the bare
// listening descriptor of every interface, serving on the spot what need not wait; the
// IPv6 loopback listener has one accepting thread that hands connections to the loops.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "server/conn.h"
#include "server/httpd.h"

namespace tovra {

namespace {

// A descriptor accepted non-blocking, read and written with plain calls until its loop
// must wait on it: most requests arrive whole with the connection and their reply fits
// the socket's buffer, so they never need the loop's registration.
class RawSocket final : public Stream {
 public:
  RawSocket(int fd, tcp protocol, int listen_fd) : fd_(fd), protocol_(protocol), listen_fd_(listen_fd) {}
  ~RawSocket() override { close(); }

  bool make_non_blocking() override { return true; }  // accepted so

  size_t receive(char* p, size_t n, ErrorCode& ec) override {
    for (;;) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got > 0) return static_cast<size_t>(got);
      if (got == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      ec = ErrorCode(errno, asio::error::get_system_category());
      return 0;
    }
  }

  size_t transmit(const char* p, size_t n, ErrorCode& ec) override {
    for (;;) {
      ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (put >= 0) return static_cast<size_t>(put);
      if (errno == EINTR) continue;
      ec = ErrorCode(errno, asio::error::get_system_category());
      return 0;
    }
  }

  size_t available() override {
    int n = 0;
    return ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
  }

  void end_sending() override { ::shutdown(fd_, SHUT_WR); }

  // A client's request follows its connect by microseconds; a client that sends nothing
  // costs the accepter no more than the moment, and nothing while other connections
  // wait to be accepted: under a flood of connections the listen queue drains first.
  bool arrives_soon() override {
    if (looked_again_) return false;
    looked_again_ = true;
    pollfd queue{listen_fd_, POLLIN, 0};
    if (::poll(&queue, 1, 0) == 1) return false;
    pollfd p{fd_, POLLIN, 0};
    timespec moment{0, 100 * 1000};
    return ::ppoll(&p, 1, &moment, nullptr) == 1;
  }

  Stream* watched_by(LoopSocket& loop_socket) override {
    ErrorCode ec;
    loop_socket.socket().assign(protocol_, fd_, ec);
    if (ec) return nullptr;
    fd_ = -1;
    return loop_socket.make_non_blocking() ? &loop_socket : nullptr;
  }

  void close() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
  }

  int descriptor() const override { return fd_; }

 private:
  int fd_;
  tcp protocol_;
  const int listen_fd_;
  bool looked_again_ = false;
};

// A connection that starts on its descriptor.
class RawConn final : public Conn {
 public:
  RawConn(Httpd& h, Loop& loop, int fd, tcp protocol, int listen_fd, const asio::ip::address& peer)
      : Conn(h, loop, raw_, peer), raw_(fd, protocol, listen_fd) {}
  // Closed while the descriptor is still there.
  ~RawConn() override { close(); }

 private:
  RawSocket raw_;
};

// The peer of an accepted connection, IPv4 or IPv6.
asio::ip::address peer_address(const sockaddr_storage& peer) {
  if (peer.ss_family == AF_INET6) {
    const auto& six = reinterpret_cast<const sockaddr_in6&>(peer);
    asio::ip::address_v6::bytes_type bytes;
    std::memcpy(bytes.data(), six.sin6_addr.s6_addr, bytes.size());
    return asio::ip::address_v6(bytes, six.sin6_scope_id);
  }
  return asio::ip::address_v4(ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr));
}

}  // namespace

int usable_cores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  return static_cast<int>(std::thread::hardware_concurrency());
}

// A bound, listening descriptor.
struct Listener {
  int fd;
  tcp protocol;
};

struct Accepting::State {
  explicit State(Httpd& h) : h(h) {}

  // Accepts on `l`; a connection is served on `own` when given, right here while it need
  // not wait, else handed to the loops in turn.
  void accept_loop(const Listener& l, Loop* own);
  // Accepts the next connection on a free slot; -1 once stopped.
  int accept_one(const Listener& l, sockaddr_storage& peer);
  // Takes a connection slot for the next accept, waiting while all are taken; false once
  // stopped.
  bool wait_for_slot();
  // Waits `d`, or less when stopped.
  void back_off(std::chrono::milliseconds d);

  Httpd& h;
  std::vector<Listener> listeners;  // the first on every IPv4 interface
  std::vector<std::thread> accepters;
  // Accepters wait here for a free slot (and for the stop).
  std::mutex slot_m;
  std::condition_variable slot_cv;
  std::atomic<int> slot_waiters{0};
};

Accepting::Accepting(Httpd& h) : s_(std::make_unique<State>(h)) {}
Accepting::~Accepting() = default;

void Accepting::claim_port(tcp::acceptor& a, ErrorCode& ec) {
  // Lets a restart bind while old connections linger in TIME_WAIT; a second listener on
  // the port still fails (no SO_REUSEPORT).
  a.set_option(tcp::acceptor::reuse_address(true), ec);
}

bool port_held(const std::system_error& e) {
  return e.code().category() == std::system_category() && e.code().value() == EADDRINUSE;
}

bool bind_forbidden(const std::system_error& e) {
  return e.code().category() == std::system_category() && e.code().value() == EACCES;
}

bool no_ipv6_loopback(const std::system_error& e) {
  return e.code().category() == std::system_category() &&
         (e.code().value() == EAFNOSUPPORT || e.code().value() == EADDRNOTAVAIL);
}

void Accepting::take(tcp::acceptor a, ErrorCode& ec) {
  // The accepters block on the bare descriptor; no loop watches it.
  tcp protocol = a.local_endpoint(ec).protocol();
  if (ec) return;
  int fd = a.release(ec);
  if (!ec) s_->listeners.push_back({fd, protocol});
}

void Accepting::start() {
  if (s_->listeners.empty()) return;
  for (auto& l : s_->h.loops)
    s_->accepters.emplace_back([st = s_.get(), raw = l.get()] { st->accept_loop(st->listeners.front(), raw); });
  // The PC's own browser is the only client of the loopback listener: one thread is
  // plenty, and it must not share a loop's accepting buffer.
  for (size_t k = 1; k < s_->listeners.size(); ++k)
    s_->accepters.emplace_back([st = s_.get(), k] { st->accept_loop(st->listeners[k], nullptr); });
}

int Accepting::State::accept_one(const Listener& l, sockaddr_storage& peer) {
  while (wait_for_slot()) {
    socklen_t len = sizeof peer;
    int fd = ::accept4(l.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    int err = errno;
    h.slots.give_slot();
    // Out of descriptors or similar: try again shortly instead of spinning.
    if (err != ECONNABORTED && err != EINTR && err != EAGAIN) back_off(std::chrono::milliseconds(50));
  }
  return -1;
}

void Accepting::State::accept_loop(const Listener& l, Loop* own) {
  size_t next_loop = 0;
  for (;;) {
    sockaddr_storage peer{};
    int fd = accept_one(l, peer);
    if (fd < 0) return;
    Loop& loop = own ? *own : *h.loops[next_loop++ % h.loops.size()];
    std::shared_ptr<Conn> c;
    try {
      c = std::make_shared<RawConn>(h, loop, fd, l.protocol, l.fd, peer_address(peer));
    } catch (...) {
      // No memory for the connection: it is closed unanswered.
      ::close(fd);
      h.slots.give_slot();
      h.slot_freed();
      continue;
    }
    try {
      if (own)
        h.count_in(std::move(c));
      else
        asio::post(loop.ioc, [this, c = std::move(c)]() mutable { h.count_in(std::move(c)); });
    } catch (...) {
      // A step that failed (out of memory) has ended its connection, as on the loops;
      // the accepter goes on with the next.
    }
  }
}

bool Accepting::State::wait_for_slot() {
  for (;;) {
    if (h.stopped) return false;
    if (h.slots.take_slot()) return true;
    std::unique_lock lk(slot_m);
    // Counted before the slots are looked at again, so that a closing connection that
    // frees one after the look sees a waiter to wake.
    ++slot_waiters;
    slot_cv.wait(lk, [&] { return h.stopped || h.slots.may_take_slot(); });
    --slot_waiters;
  }
}

void Accepting::State::back_off(std::chrono::milliseconds d) {
  std::unique_lock lk(slot_m);
  slot_cv.wait_for(lk, d, [&] { return h.stopped.load(); });
}

void Accepting::slot_freed() {
  if (s_->slot_waiters.load() > 0) {
    std::lock_guard g(s_->slot_m);
    s_->slot_cv.notify_all();
  }
}

void Accepting::stop() {
  {
    std::lock_guard g(s_->slot_m);
    s_->slot_cv.notify_all();
  }
  // Wakes the accepters blocked in accept(): it fails on a socket no longer listening.
  for (const auto& l : s_->listeners) ::shutdown(l.fd, SHUT_RDWR);
  for (auto& t : s_->accepters)
    if (t.joinable()) t.join();
  s_->accepters.clear();
  for (const auto& l : s_->listeners) ::close(l.fd);
  s_->listeners.clear();
}

}  // namespace tovra
