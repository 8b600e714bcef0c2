#pragma once
// A network receipt printer on 127.0.0.1 as the CUPS socket backend sees one: it takes
// a connection, reads the job until the sender closes its side, then hangs up.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovra::testing {

class ReceiptPrinter {
 public:
  ReceiptPrinter();
  ~ReceiptPrinter();
  ReceiptPrinter(const ReceiptPrinter&) = delete;
  ReceiptPrinter& operator=(const ReceiptPrinter&) = delete;

  int port() const { return port_; }
  std::string device_uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  // The bytes of each connection so far, once `n` connections have ended (or the time
  // is up).
  std::vector<std::string> jobs(size_t n, std::chrono::milliseconds within = std::chrono::seconds(10));

 private:
  void serve();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> jobs_;
  std::thread thread_;
};

// A loopback port on which nothing listens: bound and kept, never listened on, so that
// connections are refused and no one else takes the port meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string device_uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace tovra::testing
