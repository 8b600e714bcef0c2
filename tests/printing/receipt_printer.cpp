/*
 * Plays a network printer on a loopback TCP socket. A background thread accepts one connection at
 * a time, gathers its bytes until the sender closes or stalls, and adds them to a list under a
 * mutex, where jobs() waits for the number it was asked for. The destructor sets the stop flag and
 * joins the thread before closing the socket it polls.
 */
#include "tests/printing/receipt_printer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tovra::testing {

namespace {

int bound_socket(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname then reads back.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

ReceiptPrinter::ReceiptPrinter() {
  fd_ = bound_socket(port_);
  if (listen(fd_, 8) != 0) throw std::runtime_error("listen failed");
  thread_ = std::thread([this] { serve(); });
}

ReceiptPrinter::~ReceiptPrinter() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

void ReceiptPrinter::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The short timeout is what lets the loop notice the stop flag.
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string got;
    char buf[65536];
    for (;;) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) <= 0) break;  // a sender that stalls ends the job
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    close(c);
    std::lock_guard g(m_);
    jobs_.push_back(std::move(got));
    cv_.notify_all();
  }
}

std::vector<std::string> ReceiptPrinter::jobs(size_t n, std::chrono::milliseconds within) {
  std::unique_lock l(m_);
  // On a timeout the jobs gathered so far are returned, possibly fewer than `n`.
  cv_.wait_for(l, within, [&] { return jobs_.size() >= n; });
  return jobs_;
}

ClosedPort::ClosedPort() { fd_ = bound_socket(port_); }
ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace tovra::testing
