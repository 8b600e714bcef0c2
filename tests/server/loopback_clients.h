#pragma once
// Clients of the server tests that stand for other devices: connections from any
// address of 127.0.0.0/8, large bodies announced and sent slowly, and a till's day
// (log-in, boot, a sale).
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace tovra::testing {

// Both ends of every test connection live in this process: raises the soft limit of
// descriptors to `n` (or as far as the hard limit allows).
void allow_descriptors(rlim_t n);

// The loopback address 127.0.NET.HOST.
std::string loopback(int net, int host);

// A connection to 127.0.0.1:port from the loopback address `from` (127.0.0.0/8 is all
// ours, so each address stands for another device).
std::unique_ptr<boost::asio::ip::tcp::socket> connect_from(boost::asio::io_context& ioc, int port,
                                                           const std::string& from);

// How many of the sockets have something from the server waiting now: a reply, its
// close or an error.
int answered_or_closed(const std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>>& sockets);

// The head of an API POST that announces a body of `announced` bytes.
std::string big_head(size_t announced);

// Sends `request` from the loopback address `from` and reads until the server closes
// (or `wait` runs out).
Wire send_from(int port, const std::string& from, const std::string& request,
               std::chrono::milliseconds wait = std::chrono::seconds(5));

// A till of the test shop (phone 994501234567, password "sirr123", owner PIN "1234") on
// a loopback address: each call is one request, and gives what came back.
class TillClient {
 public:
  explicit TillClient(int port, std::string from = "127.0.0.1") : port_(port), from_(std::move(from)) {}
  Wire login();  // keeps the token for the calls after it
  Wire boot();
  Wire sync_one_sale(const std::string& id);
  const std::string& token() const { return token_; }

 private:
  Wire call(const std::string& body, const std::vector<std::string>& headers = {});

  int port_;
  std::string from_;
  std::string token_;
};

}  // namespace tovra::testing
