#include "server/server.h"

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <poll.h>
#include <sched.h>
#include <sys/sendfile.h>
#endif

#include "server/admission.h"
#include "server/routes.h"

namespace tovra {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

namespace {

// Bytes of a request body that are drained, unread, after the reply, so that the
// client's close does not reset the reply away; and for how long at most.
constexpr size_t MAX_DRAIN = 1u << 20;
constexpr std::chrono::milliseconds MAX_DRAIN_TIME{1000};

// Descriptors a connection may take: the process's limit, less a margin for the
// database, files being read and the listening sockets.
int descriptor_room() {
#ifdef _WIN32
  return 1 << 30;  // sockets are not counted against a descriptor limit
#else
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 30;
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 30)) - 128 - http::KEPT_FILES;
#endif
}

// The cores this process may run on (a process pinned to two cores gets two loops).
int usable_cores() {
#ifdef __linux__
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::thread::hardware_concurrency());
}

std::string ip_text(uint32_t addr) { return asio::ip::address_v4(addr).to_string(); }

}  // namespace

// One event loop and its thread. On Linux each loop has an accepting thread of its own,
// blocked in accept() on the one listening socket: the kernel wakes a single blocked
// accepter per connection, where a loop watching the socket would wake every loop. The
// accepter serves a connection on the spot when its request has come and its reply
// fits the socket, and hands only connections that must wait to its loop. Elsewhere the
// first loop accepts for all and hands connections out in turn.
struct Loop {
  asio::io_context ioc{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
#ifdef __linux__
  std::thread accepter;
  std::array<char, http::READ_CHUNK> accept_buf;  // the accepter's reads
#else
  std::optional<tcp::acceptor> acceptor;
  tcp::endpoint peer;
  asio::steady_timer retry{ioc};
  std::atomic<bool> paused{false};  // waiting for a free connection slot
#endif
  std::array<char, http::READ_CHUNK> buf;  // the loop thread's reads
  std::thread thread;
};

class Conn;

// The running listener with its loops, its API threads and the limits they share.
class Httpd {
 public:
  Httpd(http::Site site, const ServerLimits& limits, std::shared_ptr<std::atomic<int>> open)
      : site(std::move(site)),
        limits(limits),
        cap(std::max(1, std::min(limits.max_connections, descriptor_room()))),
        share(std::max(1, std::min(limits.per_address, cap))),
        reserve(connection_reserve(cap)),
        open(std::move(open)),
        budget(limits.body_memory),
        api(limits.api_threads) {
    int n = limits.loop_threads > 0 ? limits.loop_threads : std::clamp(usable_cores(), 1, 8);
    for (int k = 0; k < n; ++k) loops.push_back(std::make_unique<Loop>());
  }

  ~Httpd() { shutdown(); }

  // Binds and listens; returns the port bound.
  unsigned short listen(tcp::endpoint ep);
  void run();
  // Closes the listening socket; connections go on until they end.
  void stop_accepting();
  // Ends every connection and every thread.
  void shutdown();

  void admit(std::shared_ptr<Conn> c);
  // How many connections the address of a new one may hold, with it, when `before`
  // are open: its share, and no more than a few once only the reserved slots are left.
  int most_from_one_address(int before) const {
    return before < cap - reserve ? share : std::min(share, FEW_CONNECTIONS);
  }
  // A connection slot came free: accepting waits no more.
  void slot_freed();
#ifdef __linux__
  void accept_loop(Loop& l);
  // Takes a connection slot for the next accept, waiting while all are taken; false once
  // stopped.
  bool wait_for_slot();
  // Waits `d`, or less when stopped.
  void back_off(std::chrono::milliseconds d);
#else
  void accept_next(Loop& l);
  bool take_slot(Loop& l);
  void retry_later(Loop& l);
#endif

  http::Site site;
  const ServerLimits limits;
  const int cap;    // connections open at once
  const int share;  // of them, from one address
  const int reserve;  // of them, for addresses that hold few
  std::shared_ptr<std::atomic<int>> open;
  std::atomic<int> admitted{0};  // connections counted in by this listener
  std::atomic<int> slots{0};  // connections open or being accepted
  std::atomic<bool> stopped{false};
  AddressShare shares;
  BodyBudget budget;
#ifdef __linux__
  int listen_fd = -1;
  // Accepters wait here for a free slot (and for the stop).
  std::mutex slot_m;
  std::condition_variable slot_cv;
  std::atomic<int> slot_waiters{0};
#else
  size_t next_loop = 0;  // round robin of the one accepting loop
#endif
  bool running = false;  // the loop threads were started
  bool ended = false;
  // Near the end, so that the loops (and the connections their handlers hold) go before
  // the limits those connections give back to.
  std::vector<std::unique_ptr<Loop>> loops;
  // Last, so that it goes first: a request handed to it after its threads were joined
  // (on the way to the stop) holds its connection, which must close while its loop is
  // still there.
  ApiThreads api;
};

// One connection, from its accept to its close, on one loop's thread. Only the API's
// reply is made elsewhere (on an API thread), while the connection waits for it.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Httpd& h, Loop& loop, tcp::socket s, uint32_t addr)
      : h_(h), loop_(loop), sock_(std::move(s)), timer_(loop.ioc), addr_(addr) {}
#ifdef __linux__
  // A descriptor accepted non-blocking: served with plain calls, and handed to the event
  // loop only when it must wait. Most requests arrive whole with the connection and their
  // reply fits the socket's buffer, so they never need the loop's registration.
  Conn(Httpd& h, Loop& loop, int fd, uint32_t addr)
      : h_(h), loop_(loop), sock_(loop.ioc), timer_(loop.ioc), addr_(addr), fd_(fd) {}
#endif
  ~Conn() { close(); }

  void start() {
    if (fd_ < 0) {
      ErrorCode ec;
      sock_.non_blocking(true, ec);
      if (ec) return close();
    }
    deadline_ = Clock::now() + h_.limits.read_timeout;
    read();
  }

 private:
  enum class Phase { reading, budget, serving, writing, draining, closed };
  using Step = void (Conn::*)();

  void read() {
    phase_ = Phase::reading;
    for (;;) {
      size_t want = ex_.wanted();
      if (want == 0) return serve();
      ErrorCode ec;
      auto& buf = scratch();
      size_t n = receive(buf.data(), std::min(want, buf.size()), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        if (arrives_soon()) continue;
        return wait(tcp::socket::wait_read, &Conn::read);
      }
      if (ec == asio::error::eof) {
        ex_.end_of_stream();
        continue;
      }
      if (ec) return close();
      bool had_head = ex_.head_done();
      ex_.take(buf.data(), n);
      if (!had_head && ex_.head_done()) {
        if (!body_may_come()) return;
      } else if (had_head) {
        deadline_ = std::min(body_deadline_, Clock::now() + h_.limits.read_timeout);
      }
    }
  }

  // The head is in: the body's deadline starts now, and an API body first needs room
  // in the memory budget. False while it waits for it (it is not read meanwhile, but
  // its deadline runs).
  bool body_may_come() {
    size_t len = ex_.body_length();
    if (len == 0) return true;
    auto now = Clock::now();
    auto allowance = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(len) /
                                      static_cast<double>(std::max<size_t>(1, h_.limits.min_body_rate))));
    body_deadline_ = now + h_.limits.read_timeout + allowance;
    deadline_ = std::min(body_deadline_, now + h_.limits.read_timeout);
    if (h_.budget.try_take(addr_, body_weight(len), held_)) return true;
    // Waiting for room is the loop's: its wake-up is posted there.
    if (!on_loop()) {
      hand_off([](Conn& c) { c.wait_for_budget(); });
      return false;
    }
    wait_for_budget();
    return false;
  }

  // Queues the body for room in the budget; its reading goes on once it has some.
  void wait_for_budget() {
    size_t weight = body_weight(ex_.body_length());
    std::weak_ptr<Conn> weak = weak_from_this();
    auto wake = [weak, &loop = loop_, &h = h_](BodyBudget::Held held) {
      // The connection may be gone by now: the weight then goes straight back.
      if (auto self = weak.lock()) {
        asio::post(loop.ioc, [self, held] { self->body_admitted(held); });
      } else {
        h.budget.give(held);
      }
    };
    if (h_.budget.take(this, addr_, weight, std::move(wake), held_)) return read();
    phase_ = Phase::budget;
    deadline_ = body_deadline_;
    arm();
  }

  void body_admitted(BodyBudget::Held held) {
    held_ = held;
    if (phase_ != Phase::budget) return release_budget();
    deadline_ = std::min(body_deadline_, Clock::now() + h_.limits.read_timeout);
    read();
  }

  void serve() {
    phase_ = Phase::serving;
    if (!ex_.calls_api()) {
      http::Outgoing out;
      try {
        out = ex_.reply_parts(h_.site, "");
      } catch (...) {
        // A file that cannot be read, or no memory for the reply: this connection ends.
        return close();
      }
      return send(std::move(out));
    }
    // The API may wait for the Store lock: its reply is made on an API thread.
    in_api_ = true;
    h_.api.run(!small_body(ex_.body_length()), [self = shared_from_this()] {
      std::optional<std::string> out;
      try {
        out = self->ex_.reply(self->h_.site, ip_text(self->addr_));
      } catch (...) {
        // Out of memory while this request was parsed or answered: it ends, nothing else.
      }
      self->release_budget();
      asio::post(self->loop_.ioc, [self, out = std::move(out)]() mutable {
        self->in_api_ = false;
        if (!out) return self->close();
        self->send(std::move(*out));
      });
    });
  }

  void send(std::string out) {
    out_ = std::move(out);
    sent_ = 0;
    deadline_ = Clock::now() + h_.limits.read_timeout;
    write();
  }

  void send(http::Outgoing out) {
#ifdef __linux__
    if (out.file && out.fd >= 0) {
      out_ = std::move(out.bytes);
      sent_ = 0;
      deadline_ = Clock::now() + h_.limits.read_timeout;
      send_from_file(*out.file, out.fd);
      return write();
    }
#endif
    send(http::joined(std::move(out)));
  }

#ifdef __linux__
  // The head in `out_`, then the body straight from its sealed copy, as far as the
  // socket takes them at once. What it does not take is left in `out_` from the copy in
  // memory (the same bytes: the sealed one never changes), for write() to send as any
  // other reply.
  void send_from_file(const std::string& body, int file) {
    int s = fd_ >= 0 ? fd_ : sock_.native_handle();
    const size_t head = out_.size();
    while (sent_ < head) {
      // The body follows at once: head and body go in the same packets.
      ssize_t n = ::send(s, out_.data() + sent_, head - sent_, MSG_NOSIGNAL | MSG_MORE);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent_ += static_cast<size_t>(n);
    }
    off_t at = 0;
    while (sent_ == head && static_cast<size_t>(at) < body.size()) {
      // The kernel moves `at` past what it sent.
      ssize_t n = ::sendfile(s, file, &at, body.size() - static_cast<size_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    out_.append(body, static_cast<size_t>(at));
  }
#endif

  void write() {
    phase_ = Phase::writing;
    while (sent_ < out_.size()) {
      ErrorCode ec;
      size_t n = transmit(out_.data() + sent_, out_.size() - sent_, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return wait(tcp::socket::wait_write, &Conn::write);
      if (ec) return close();
      sent_ += n;
      deadline_ = Clock::now() + h_.limits.read_timeout;
    }
    std::string().swap(out_);
    if (ex_.consumed()) return close();
    // The client still sends (a body nobody read): end our side, take what comes
    // briefly, then close.
    end_sending();
    deadline_ = Clock::now() + std::min<std::chrono::milliseconds>(h_.limits.read_timeout, MAX_DRAIN_TIME);
    drain();
  }

  void drain() {
    phase_ = Phase::draining;
    for (;;) {
      ErrorCode ec;
      auto& buf = scratch();
      size_t n = receive(buf.data(), buf.size(), ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) return wait(tcp::socket::wait_read, &Conn::drain);
      if (ec) return close();
      drained_ += n;
      if (drained_ >= MAX_DRAIN) return close();
    }
  }

  // Reads and writes: plain calls on a descriptor not yet handed to the loop.
  size_t receive(char* p, size_t n, ErrorCode& ec) {
#ifdef __linux__
    if (fd_ >= 0) {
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
#endif
    return sock_.read_some(asio::buffer(p, n), ec);
  }

  size_t transmit(const char* p, size_t n, ErrorCode& ec) {
#ifdef __linux__
    if (fd_ >= 0) {
      for (;;) {
        ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (put >= 0) return static_cast<size_t>(put);
        if (errno == EINTR) continue;
        ec = ErrorCode(errno, asio::error::get_system_category());
        return 0;
      }
    }
#endif
    return sock_.write_some(asio::buffer(p, n), ec);
  }

  void end_sending() {
#ifdef __linux__
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_WR);
      return;
    }
#endif
    ErrorCode ec;
    sock_.shutdown(tcp::socket::shutdown_send, ec);
  }

  // On the accepter, once per connection: whether the request comes within a moment.
  // A client's request follows its connect by microseconds; waiting that long here is
  // much cheaper than handing the connection to the loop, and a client that sends
  // nothing costs the accepter no more than the moment.
  bool arrives_soon() {
#ifdef __linux__
    if (fd_ < 0 || looked_again_ || on_loop()) return false;
    looked_again_ = true;
    pollfd p{fd_, POLLIN, 0};
    timespec moment{0, 100 * 1000};
    return ::ppoll(&p, 1, &moment, nullptr) == 1;
#else
    return false;
#endif
  }

  // Whether this runs on the connection's loop thread (and not on its accepter).
  bool on_loop() const { return loop_.ioc.get_executor().running_in_this_thread(); }

  // This thread's read buffer.
  std::array<char, http::READ_CHUNK>& scratch() {
#ifdef __linux__
    if (!on_loop()) return loop_.accept_buf;
#endif
    return loop_.buf;
  }

  // The accepter is done with the connection: what is left of it runs on the loop, so
  // that its socket and timer are only ever touched from one thread.
  template <class Next>
  void hand_off(Next next) {
    asio::post(loop_.ioc, [self = shared_from_this(), next] { next(*self); });
  }

  // Waits until the socket is ready, within the deadline.
  void wait(tcp::socket::wait_type type, Step next) {
    if (!on_loop()) return hand_off([type, next](Conn& c) { c.wait(type, next); });
#ifdef __linux__
    if (fd_ >= 0) {
      // From now on the event loop watches the socket.
      ErrorCode ec;
      sock_.assign(tcp::v4(), fd_, ec);
      if (ec) return close();
      fd_ = -1;
      sock_.non_blocking(true, ec);
      if (ec) return close();
    }
#endif
    arm();
    sock_.async_wait(type, [self = shared_from_this(), next](const ErrorCode& ec) {
      if (self->phase_ == Phase::closed) return;
      if (ec) return self->close();
      ((*self).*next)();
    });
  }

  // The timer is set lazily: it fires at the deadline it was set for, and when the
  // deadline has moved on since, it is set again, instead of being reset on every read.
  void arm() {
    if (timer_set_ && timer_.expiry() <= deadline_) return;
    timer_.expires_at(deadline_);
    timer_set_ = true;
    timer_.async_wait([self = shared_from_this()](const ErrorCode& ec) {
      if (ec == asio::error::operation_aborted) return;
      self->timer_set_ = false;
      self->on_timer();
    });
  }

  void on_timer() {
    // Waiting for the reply is not the client's time; waiting for room in the budget is.
    if (phase_ == Phase::closed || phase_ == Phase::serving) return;
    if (Clock::now() >= deadline_) return close();
    arm();
  }

  void release_budget() {
    BodyBudget::Held held = held_;
    held_ = {};
    h_.budget.give(held);
  }

  void close_socket() {
#ifdef __linux__
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
#endif
    ErrorCode ec;
    sock_.close(ec);
  }

  void close() {
    if (phase_ == Phase::closed || !admitted_) {
      if (phase_ != Phase::closed) close_socket();
      phase_ = Phase::closed;
      return;
    }
    // Still waiting for room: out of the queue (or, when room was just made for it,
    // its wake gives the weight back).
    if (phase_ == Phase::budget) h_.budget.cancel(this);
    phase_ = Phase::closed;
    close_socket();
    timer_.cancel();
    // An API thread that still makes the reply gives the budget back itself.
    if (!in_api_) release_budget();
    h_.shares.give(addr_);
    h_.admitted.fetch_sub(1);
    h_.open->fetch_sub(1);
    h_.slots.fetch_sub(1);
    h_.slot_freed();
  }

 public:
  // Counts the connection in; false when its address already holds its share, or, once
  // only the reserved slots are left, when it holds a few already.
  bool admit() {
    // Counted first, so that connections admitted at once on several accepters each
    // see the ones before them.
    int before = h_.admitted.fetch_add(1);
    if (!h_.shares.take(addr_, h_.most_from_one_address(before))) {
      h_.admitted.fetch_sub(1);
      return false;
    }
    h_.open->fetch_add(1);
    admitted_ = true;
    return true;
  }

 private:
  Httpd& h_;
  Loop& loop_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  uint32_t addr_;
  int fd_ = -1;  // the descriptor while it is not the loop's (`sock_` is then empty)
  bool looked_again_ = false;
  http::Exchange ex_;
  Phase phase_ = Phase::reading;
  bool admitted_ = false;
  bool in_api_ = false;
  bool timer_set_ = false;
  Clock::time_point deadline_{};
  Clock::time_point body_deadline_ = Clock::time_point::max();
  BodyBudget::Held held_;  // of the body budget
  std::string out_;
  size_t sent_ = 0;
  size_t drained_ = 0;
};

unsigned short Httpd::listen(tcp::endpoint ep) {
  Loop& first = *loops.front();
  tcp::acceptor a(first.ioc);
  // The system's own error, without the socket library's decoration, for the window.
  ErrorCode ec;
  auto check = [&](const char* what) {
    if (ec) throw std::system_error(ec.value(), std::system_category(), what);
  };
  a.open(ep.protocol(), ec);
  check("socket");
#ifdef _WIN32
  // Nobody else may bind the port while the till serves on it.
  BOOL exclusive = TRUE;
  if (::setsockopt(a.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0)
    throw std::system_error(WSAGetLastError(), std::system_category(), "setsockopt");
#else
  // Lets a restart bind while old connections linger in TIME_WAIT; a second listener on
  // the port still fails (no SO_REUSEPORT).
  a.set_option(tcp::acceptor::reuse_address(true), ec);
  check("setsockopt");
#endif
  a.bind(ep, ec);
  check("bind");
  a.listen(tcp::acceptor::max_listen_connections, ec);
  check("listen");
  unsigned short port = a.local_endpoint(ec).port();
  check("getsockname");
#ifdef __linux__
  // The accepters block on the bare descriptor; no loop watches it.
  listen_fd = a.release(ec);
  check("release");
#else
  first.acceptor.emplace(std::move(a));
#endif
  return port;
}

void Httpd::run() {
  running = true;
  for (auto& l : loops) {
#ifndef __linux__
    if (l->acceptor) accept_next(*l);
#endif
    l->thread = std::thread([raw = l.get()] {
      for (;;) {
        try {
          raw->ioc.run();
          return;
        } catch (...) {
          // A handler that failed (out of memory) has ended its connection; the loop
          // goes on with the others.
        }
      }
    });
#ifdef __linux__
    l->accepter = std::thread([this, raw = l.get()] { accept_loop(*raw); });
#endif
  }
}

#ifdef __linux__
void Httpd::accept_loop(Loop& l) {
  while (wait_for_slot()) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      int err = errno;
      slots.fetch_sub(1);
      // Out of descriptors or similar: try again shortly instead of spinning.
      if (err != ECONNABORTED && err != EINTR && err != EAGAIN) back_off(std::chrono::milliseconds(50));
      continue;
    }
    std::shared_ptr<Conn> c;
    try {
      c = std::make_shared<Conn>(*this, l, fd, ntohl(peer.sin_addr.s_addr));
    } catch (...) {
      // No memory for the connection: it is closed unanswered.
      ::close(fd);
      slots.fetch_sub(1);
      slot_freed();
      continue;
    }
    try {
      admit(std::move(c));
    } catch (...) {
      // A step that failed (out of memory) has ended its connection, as on the loops;
      // the accepter goes on with the next.
    }
  }
}

bool Httpd::wait_for_slot() {
  for (;;) {
    if (stopped) return false;
    if (slots.fetch_add(1) < cap) return true;
    slots.fetch_sub(1);
    std::unique_lock lk(slot_m);
    // Counted before the slots are looked at again, so that a closing connection that
    // frees one after the look sees a waiter to wake.
    ++slot_waiters;
    slot_cv.wait(lk, [&] { return stopped || slots.load() < cap; });
    --slot_waiters;
  }
}

void Httpd::back_off(std::chrono::milliseconds d) {
  std::unique_lock lk(slot_m);
  slot_cv.wait_for(lk, d, [&] { return stopped.load(); });
}
#else
// Takes a connection slot for the next accept; false (and the loop waits for a slot to
// come free) when all are taken.
bool Httpd::take_slot(Loop& l) {
  if (slots.fetch_add(1) < cap) return true;
  slots.fetch_sub(1);
  l.paused = true;
  // A slot that came free between the count and the flag must not be missed.
  if (slots.load() < cap && l.paused.exchange(false)) asio::post(l.ioc, [this, &l] { accept_next(l); });
  return false;
}

void Httpd::retry_later(Loop& l) {
  // Out of descriptors or similar: try again shortly instead of spinning.
  l.retry.expires_after(std::chrono::milliseconds(50));
  l.retry.async_wait([this, &l](const ErrorCode& e) {
    if (!e) accept_next(l);
  });
}

void Httpd::accept_next(Loop& l) {
  if (stopped || !take_slot(l)) return;
  Loop& target = *loops[next_loop++ % loops.size()];
  l.acceptor->async_accept(target.ioc, l.peer, [this, &l, &target](const ErrorCode& ec, tcp::socket s) {
    if (ec) {
      slots.fetch_sub(1);
      if (ec == asio::error::operation_aborted || stopped) return;
      return retry_later(l);
    }
    uint32_t addr = l.peer.address().is_v4() ? l.peer.address().to_v4().to_uint() : 0;
    // The connection is served on its own loop's thread.
    asio::post(target.ioc, [this, &target, addr, s = std::move(s)]() mutable {
      admit(std::make_shared<Conn>(*this, target, std::move(s), addr));
    });
    accept_next(l);
  });
}
#endif

void Httpd::admit(std::shared_ptr<Conn> c) {
  if (!c->admit()) {
    // Over its address's share: closed at once, unanswered.
    c.reset();
    slots.fetch_sub(1);
    slot_freed();
    return;
  }
  c->start();
}

void Httpd::slot_freed() {
  if (stopped) return;
#ifdef __linux__
  if (slot_waiters.load() > 0) {
    std::lock_guard g(slot_m);
    slot_cv.notify_all();
  }
#else
  for (auto& l : loops)
    if (l->paused.load() && l->paused.exchange(false))
      asio::post(l->ioc, [this, raw = l.get()] { accept_next(*raw); });
#endif
}

void Httpd::stop_accepting() {
  if (stopped.exchange(true)) return;
#ifdef __linux__
  {
    std::lock_guard g(slot_m);
    slot_cv.notify_all();
  }
  if (listen_fd < 0) return;
  // Wakes the accepters blocked in accept(): it fails on a socket no longer listening.
  ::shutdown(listen_fd, SHUT_RDWR);
  for (auto& l : loops)
    if (l->accepter.joinable()) l->accepter.join();
  ::close(listen_fd);
  listen_fd = -1;
#else
  if (!running) {
    for (auto& l : loops) l->acceptor.reset();
    return;
  }
  // Each acceptor belongs to its loop's thread: it is closed there, and waited for.
  std::mutex m;
  std::condition_variable cv;
  size_t done = 0;
  for (auto& l : loops) {
    asio::post(l->ioc, [&, raw = l.get()] {
      ErrorCode ec;
      if (raw->acceptor) raw->acceptor->close(ec);
      raw->retry.cancel();
      std::lock_guard g(m);
      ++done;
      cv.notify_all();
    });
  }
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done == loops.size(); });
#endif
}

void Httpd::shutdown() {
  if (ended) return;
  ended = true;
  stop_accepting();
  // API requests in hand finish first: they use the Store and post to the loops.
  api.join();
  for (auto& l : loops) l->ioc.stop();
  for (auto& l : loops)
    if (l->thread.joinable()) l->thread.join();
  budget.drop_waiting();
}

Server::Server(Store& store, int port, std::optional<std::string> web, ServerLimits limits)
    : store(store), port(port), web(web ? *web : web_dir()), limits(limits),
      open_(std::make_shared<std::atomic<int>>(0)) {}

Server::~Server() {
  stop();
  for (auto& h : retired_) h->shutdown();
  retired_.clear();
}

void Server::start() {
  if (httpd_) return;
  // Listeners stopped earlier whose connections have all ended go now.
  std::erase_if(retired_, [](const std::shared_ptr<Httpd>& h) { return h->slots.load() == 0; });
  auto h = std::make_shared<Httpd>(http::Site{store, web, store.img_dir}, limits, open_);
  port = h->listen(tcp::endpoint(asio::ip::make_address_v4("0.0.0.0"), static_cast<unsigned short>(port)));
  h->run();
  httpd_ = std::move(h);
}

void Server::stop() {
  if (!httpd_) return;
  httpd_->stop_accepting();
  retired_.push_back(std::move(httpd_));
  httpd_.reset();
}

int Server::active_connections() const { return open_->load(); }

std::vector<std::string> Server::urls() const {
  std::vector<std::string> out;
  for (const auto& ip : local_ips()) out.push_back("http://" + ip + ":" + std::to_string(port) + "/");
  return out;
}

}  // namespace tovra
