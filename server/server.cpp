#include "server/server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "server/routes.h"

namespace tovra {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
// Accepted connections are plain sockets of the system, served with blocking-free calls
// and poll: none of them is registered with the listener's event loop.
using Fd = tcp::socket::native_handle_type;

namespace {

int last_socket_error() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

bool would_block(int err) {
#ifdef _WIN32
  return err == WSAEWOULDBLOCK;
#else
  return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
#endif
}

#ifndef __linux__
void set_non_blocking(Fd fd) {
#ifdef _WIN32
  u_long on = 1;
  ioctlsocket(fd, FIONBIO, &on);
#else
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
}
#endif

void close_socket(Fd fd) {
#ifdef _WIN32
  ::closesocket(fd);
#else
  ::close(fd);
#endif
}

void shutdown_socket(Fd fd, bool both) {
#ifdef _WIN32
  ::shutdown(fd, both ? SD_BOTH : SD_SEND);
#else
  ::shutdown(fd, both ? SHUT_RDWR : SHUT_WR);
#endif
}

// Waits until the socket can be read (or written); false when the time runs out.
bool wait_ready(Fd fd, bool for_write, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
#ifdef _WIN32
    WSAPOLLFD p{fd, static_cast<SHORT>(for_write ? POLLWRNORM : POLLRDNORM), 0};
    int rc = WSAPoll(&p, 1, static_cast<INT>(left));
#else
    pollfd p{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
#endif
    if (rc < 0) throw std::system_error(last_socket_error(), std::system_category(), "poll");
    if (rc > 0) return true;
  }
}

// A connected socket with deadlines: the head must arrive within the read timeout of the
// connection's start; after that every read and every write must make progress within it.
class SocketConnection : public http::Connection {
 public:
  SocketConnection(Fd fd, std::chrono::milliseconds timeout)
      : fd_(fd), timeout_(timeout), head_deadline_(Clock::now() + timeout) {}

  size_t read_some(char* p, size_t n) override {
    Clock::time_point deadline = head_done_ ? Clock::now() + timeout_ : head_deadline_;
    return read_until(p, n, deadline);
  }

  void head_done() override { head_done_ = true; }

  void write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
#ifdef _WIN32
      int n = ::send(fd_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 30)), 0);
#else
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
      if (n < 0) {
        int err = last_socket_error();
        if (!would_block(err)) throw std::system_error(err, std::system_category(), "send");
        if (!wait_ready(fd_, true, Clock::now() + timeout_)) throw http::Timeout();
        continue;
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // After the reply: ends the sending side and takes what the client still sends
  // (a body nobody read), briefly, so that its close does not reset the reply away.
  void linger() {
    shutdown_socket(fd_, false);
    char buf[16384];
    size_t taken = 0;
    Clock::time_point deadline = Clock::now() + std::min<std::chrono::milliseconds>(timeout_, std::chrono::seconds(1));
    try {
      while (taken < (1u << 20)) {
        size_t n = read_until(buf, sizeof buf, deadline);
        if (n == 0) break;
        taken += n;
      }
    } catch (const std::exception&) {
    }
  }

 private:
  size_t read_until(char* p, size_t n, Clock::time_point deadline) {
    for (;;) {
#ifdef _WIN32
      int got = ::recv(fd_, p, static_cast<int>(std::min<size_t>(n, 1 << 30)), 0);
#else
      ssize_t got = ::recv(fd_, p, n, 0);
#endif
      if (got >= 0) return static_cast<size_t>(got);
      int err = last_socket_error();
      if (!would_block(err)) throw std::system_error(err, std::system_category(), "recv");
      if (!wait_ready(fd_, false, deadline)) throw http::Timeout();
    }
  }

  Fd fd_;
  std::chrono::milliseconds timeout_;
  Clock::time_point head_deadline_;
  bool head_done_ = false;
};

}  // namespace

struct Httpd;

// One accepted connection waiting for its thread.
struct Job {
  std::shared_ptr<Httpd> httpd;
  Fd fd;
  std::string ip;
};

// The connections of one Server, across its starts: how many are being served, their
// sockets (so that the Server can end them before it goes), and the connection threads.
// Each connection has a thread to itself while it is served; a thread whose connection
// has ended waits a while for the next one instead of ending, because creating and
// tearing down a thread for every connection costs more than serving a small file.
struct ConnectionTracker {
  std::mutex m;
  std::condition_variable cv;       // `active` or `threads` went down
  std::condition_variable work_cv;  // a job came, or the Server goes
  int active = 0;                   // connections being served
  int threads = 0;                  // connection threads, serving or waiting
  int waiting = 0;                  // threads waiting for a job
  bool closing = false;
  std::deque<Job> jobs;
  std::set<Fd> open;
  std::weak_ptr<Httpd> current;  // the running listener, woken when a slot frees

  static constexpr std::chrono::seconds IDLE_THREAD_LIFE{10};

  void shutdown_all_and_wait() {
    std::unique_lock lk(m);
    closing = true;
    work_cv.notify_all();
    for (auto fd : open) shutdown_socket(fd, true);
    cv.wait(lk, [&] { return active == 0 && threads == 0; });
  }
};

// The running listener: the accepting socket and its loop on one thread.
struct Httpd : std::enable_shared_from_this<Httpd> {
  Httpd(http::Site site, ServerLimits limits, std::shared_ptr<ConnectionTracker> tracker)
      : site(std::move(site)), limits(limits), tracker(std::move(tracker)) {}

  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(ioc);
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  std::thread loop;
  http::Site site;
  ServerLimits limits;
  std::shared_ptr<ConnectionTracker> tracker;
  bool paused = false;   // guarded by tracker->m: waiting for a free connection slot
  bool stopped = false;  // guarded by tracker->m

  // Accepts the next connection, unless every slot is taken: then the listen queue holds
  // new clients until a connection ends.
  void accept_next() {
    {
      std::lock_guard g(tracker->m);
      if (stopped) return;
      if (tracker->active >= limits.max_connections) {
        paused = true;
        return;
      }
    }
    acceptor.async_wait(tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec && accept_ready()) {
        accept_next();
        return;
      }
      // Out of descriptors or similar: try again shortly instead of spinning.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](const boost::system::error_code& e) {
        if (!e) accept_next();
      });
    });
  }

  // Takes the connections that wait in the listen queue, while slots are free; false
  // when accepting failed for another reason than an empty queue.
  bool accept_ready() {
    for (;;) {
      {
        std::lock_guard g(tracker->m);
        if (stopped || tracker->active >= limits.max_connections) return true;
      }
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
#ifdef __linux__
      Fd fd = ::accept4(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK);
#else
      Fd fd = ::accept(acceptor.native_handle(), reinterpret_cast<sockaddr*>(&peer), &len);
#endif
#ifdef _WIN32
      if (fd == INVALID_SOCKET) return would_block(last_socket_error());
#else
      if (fd < 0) return would_block(last_socket_error()) || errno == ECONNABORTED;
#endif
#ifndef __linux__
      set_non_blocking(fd);
#endif
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
      launch(fd, text);
    }
  }

  // Hands the connection to a waiting thread, or to a new one. Threads never outnumber
  // the slots: a new one is made only when none waits, and only while a slot is free.
  void launch(Fd fd, std::string ip) {
    std::unique_lock lk(tracker->m);
    ++tracker->active;
    tracker->open.insert(fd);
    tracker->jobs.push_back(Job{shared_from_this(), fd, std::move(ip)});
    if (tracker->waiting > 0) {
      tracker->work_cv.notify_one();
      return;
    }
    ++tracker->threads;
    lk.unlock();
    try {
      std::thread([t = tracker] { serve_jobs(t); }).detach();
    } catch (const std::exception&) {
      // No thread to be had: the connection is closed at once.
      lk.lock();
      --tracker->threads;
      for (auto it = tracker->jobs.begin(); it != tracker->jobs.end(); ++it)
        if (it->fd == fd) {
          tracker->open.erase(fd);
          tracker->jobs.erase(it);
          --tracker->active;
          close_socket(fd);
          break;
        }
      tracker->cv.notify_all();
    }
  }

  // A connection thread: serves jobs until none comes for a while.
  static void serve_jobs(std::shared_ptr<ConnectionTracker> t) {
    std::unique_lock lk(t->m);
    for (;;) {
      if (t->jobs.empty()) {
        ++t->waiting;
        t->work_cv.wait_for(lk, ConnectionTracker::IDLE_THREAD_LIFE, [&] { return !t->jobs.empty() || t->closing; });
        --t->waiting;
        if (t->jobs.empty()) break;
      }
      {
        Job job = std::move(t->jobs.front());
        t->jobs.pop_front();
        lk.unlock();
        job.httpd->serve(job.fd, job.ip);
      }
      lk.lock();
    }
    --t->threads;
    t->cv.notify_all();
  }

  void serve(Fd fd, const std::string& ip) {
    try {
      SocketConnection conn(fd, limits.read_timeout);
      http::serve(site, conn, ip);
      if (!conn.consumed) conn.linger();
    } catch (...) {
      // A client gone, a timeout, an unreadable file: this connection ends, no other.
    }
    std::lock_guard g(tracker->m);
    tracker->open.erase(fd);
    close_socket(fd);
    --tracker->active;
    if (auto h = tracker->current.lock(); h && h->paused && !h->stopped) {
      h->paused = false;
      asio::post(h->ioc, [w = std::weak_ptr<Httpd>(h)] {
        if (auto x = w.lock()) x->accept_next();
      });
    }
    tracker->cv.notify_all();
  }
};

Server::Server(Store& store, int port, std::optional<std::string> web, ServerLimits limits)
    : store(store), port(port), web(web ? *web : web_dir()), limits(limits),
      tracker_(std::make_shared<ConnectionTracker>()) {}

Server::~Server() {
  stop();
  tracker_->shutdown_all_and_wait();
}

void Server::start() {
  if (httpd) return;
#ifdef __GLIBC__
  // glibc gives every thread that allocates its own heap arena and keeps freed memory in
  // each: with dozens of connection threads building replies, the process would hold
  // twice the memory it uses. A few shared arenas serve these threads as fast.
  mallopt(M_ARENA_MAX, 4);
#endif
  auto h = std::make_shared<Httpd>(http::Site{store, web, store.img_dir}, limits, tracker_);
  tcp::endpoint ep(asio::ip::make_address_v4("0.0.0.0"), static_cast<unsigned short>(port));
  // The system's own error, without the socket library's decoration, for the window.
  boost::system::error_code ec;
  auto check = [&](const char* what) {
    if (ec) throw std::system_error(ec.value(), std::system_category(), what);
  };
  h->acceptor.open(ep.protocol(), ec);
  check("socket");
#ifdef _WIN32
  // Nobody else may bind the port while the till serves on it.
  BOOL exclusive = TRUE;
  if (::setsockopt(h->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0)
    throw std::system_error(WSAGetLastError(), std::system_category(), "setsockopt");
#else
  // Lets a restart bind while old connections linger in TIME_WAIT; a second listener on
  // the port still fails (no SO_REUSEPORT).
  h->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  check("setsockopt");
#endif
  h->acceptor.bind(ep, ec);
  check("bind");
  h->acceptor.listen(tcp::acceptor::max_listen_connections, ec);
  check("listen");
  h->acceptor.non_blocking(true, ec);
  check("fcntl");
  port = h->acceptor.local_endpoint(ec).port();
  check("getsockname");
  {
    std::lock_guard g(tracker_->m);
    tracker_->current = h;
  }
  h->accept_next();
  h->loop = std::thread([raw = h.get()] { raw->ioc.run(); });
  httpd = std::move(h);
}

void Server::stop() {
  if (!httpd) return;
  {
    std::lock_guard g(tracker_->m);
    httpd->stopped = true;
    tracker_->current.reset();
  }
  httpd->ioc.stop();
  if (httpd->loop.joinable()) httpd->loop.join();
  boost::system::error_code ec;
  httpd->acceptor.close(ec);
  httpd.reset();
}

int Server::active_connections() const {
  std::lock_guard g(tracker_->m);
  return tracker_->active;
}

std::vector<std::string> Server::urls() const {
  std::vector<std::string> out;
  for (const auto& ip : local_ips()) out.push_back("http://" + ip + ":" + std::to_string(port) + "/");
  return out;
}

}  // namespace tovra
