/*
 * Blocking clients that play other devices by binding to different loopback addresses. Each
 * TillClient request passes through call and send_from, which opens a fresh connection, writes,
 * reads until the server closes and parses the reply. login stores the token that boot and
 * sync_one_sale send, so it must come first.
 */
#include "tests/server/loopback_clients.h"

#include <poll.h>

#include <algorithm>
#include <boost/asio/write.hpp>

#include "common/clock.h"
#include "common/json.h"

namespace tovra::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

void allow_descriptors(rlim_t n) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < n) {
    // Without privileges the soft limit cannot pass the hard one: asking for 10,000 under a hard
    // limit of 4,096 gives 4,096.
    rl.rlim_cur = std::min(n, rl.rlim_max);
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

std::unique_ptr<tcp::socket> connect_from(asio::io_context& ioc, int port, const std::string& from) {
  auto s = std::make_unique<tcp::socket>(ioc);
  s->open(tcp::v4());
  // Must come before connect, or the system picks the source address itself. Port 0 leaves the
  // port to the system.
  s->bind({asio::ip::make_address_v4(from), 0});
  s->connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  return s;
}

std::string loopback(int net, int host) { return "127.0." + std::to_string(net) + "." + std::to_string(host); }

int answered_or_closed(const std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>>& sockets) {
  std::vector<pollfd> fds;
  for (const auto& s : sockets) fds.push_back({s->native_handle(), POLLIN, 0});
  ::poll(fds.data(), fds.size(), 0);
  int n = 0;
  // Several flags on one socket still count once. Nothing is read, so the data stays for later
  // calls.
  for (const auto& p : fds) n += (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  return n;
}

std::string big_head(size_t announced) {
  return "POST /api.php HTTP/1.1\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n";
}

Wire send_from(int port, const std::string& from, const std::string& request, std::chrono::milliseconds wait) {
  asio::io_context ioc;
  auto s = connect_from(ioc, port, from);
  boost::system::error_code ec;
  // An error is not reported: the server may answer and close before taking the whole request, and
  // that reply is still read below.
  asio::write(*s, asio::buffer(request), ec);
  std::string got;
  bool closed = closed_by_server(*s, wait, &got);
  Wire w = parse_wire(std::move(got));
  w.closed = closed;
  return w;
}

Wire TillClient::call(const std::string& body, const std::vector<std::string>& headers) {
  std::string req = "POST /kassa/api.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return send_from(port_, from_, req);
}

Wire TillClient::login() {
  Wire w = call(R"({"a": "login", "phone": "994501234567", "pass": "sirr123"})");
  Json reply = Json::parse(w.body, nullptr, false);
  // Unparseable text gives a discarded value, not an exception, so a failed login keeps the
  // earlier token.
  if (w.status == 200 && reply.is_object() && reply.contains("token")) token_ = reply["token"];
  return w;
}

Wire TillClient::boot() { return call(R"({"a": "boot"})", {"X-Token: " + token_}); }

Wire TillClient::sync_one_sale(const std::string& id) {
  // Json::array keeps the one-item list an array; bare braces could be taken for an object.
  Json sale = {{"id", id}, {"at", now()}, {"m", "nagd"},
               {"items", Json::array({{{"n", "Çay"}, {"q", 2}, {"pr", 1.5}}})}};
  Json request = {{"a", "sync"}, {"sales", Json::array({sale})}};
  return call(request.dump(), {"X-Token: " + token_, "X-Staff: 1", "X-Pin: 1234"});
}

}  // namespace tovra::testing
