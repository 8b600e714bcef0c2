#include "server/server.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <system_error>

#include "server/conn.h"
#include "server/httpd.h"
#include "store/access.h"

namespace tovra {

namespace {

// Connections open at once: as many as asked, within the descriptors the process may open.
int connection_cap(const ServerLimits& limits) {
  return std::max(1, std::min(limits.max_connections, descriptor_room(http::KEPT_FILES + WEIGHED_AT_ONCE)));
}

std::vector<std::unique_ptr<Loop>> make_loops(const ServerLimits& limits) {
  int n = limits.loop_threads > 0 ? limits.loop_threads : std::clamp(usable_cores(), 1, 8);
  std::vector<std::unique_ptr<Loop>> loops;
  for (int k = 0; k < n; ++k) loops.push_back(std::make_unique<Loop>());
  return loops;
}

}  // namespace

Httpd::Httpd(http::Content content, const ServerLimits& limits, std::shared_ptr<std::atomic<int>> open)
    : content(std::move(content)),
      limits(limits),
      slots(connection_cap(limits), std::max(1, std::min(limits.per_address, connection_cap(limits))),
            std::move(open)),
      budget(limits.body_memory),
      heads(limits.head_memory),
      devices([&store = this->content.store](const std::string& token) { return session_live_now(store, token); }),
      loops(make_loops(limits)),
      accepting(*this),
      api(limits.api_threads) {}

unsigned short Httpd::listen(tcp::endpoint ep) {
  tcp::acceptor a(loops.front()->ioc);
  // The system's own error, without the socket library's decoration, for the window.
  ErrorCode ec;
  auto check = [&](const char* what) {
    if (ec) throw std::system_error(ec.value(), std::system_category(), what);
  };
  a.open(ep.protocol(), ec);
  check("socket");
  Accepting::claim_port(a, ec);
  check("setsockopt");
  // An IPv6 listener takes IPv6 alone, beside the IPv4 one on the same port.
  if (ep.protocol() == tcp::v6()) {
    a.set_option(asio::ip::v6_only(true), ec);
    check("setsockopt");
  }
  a.bind(ep, ec);
  check("bind");
  a.listen(tcp::acceptor::max_listen_connections, ec);
  check("listen");
  unsigned short port = a.local_endpoint(ec).port();
  check("getsockname");
  accepting.take(std::move(a), ec);
  check("release");
  return port;
}

void Httpd::run() {
  running = true;
  // Before the loop threads: on Windows the first accept is set up while its loop does
  // not run yet, so the acceptor is only ever touched from one thread at a time.
  accepting.start();
  for (auto& l : loops) {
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
  }
}

void Httpd::count_in(std::shared_ptr<Conn> c) {
  if (!c->count_in()) {
    // Refused: closed at once, unanswered.
    c.reset();
    slots.give_slot();
    slot_freed();
    return;
  }
  // Past the cap, accepts that wait may go on now that one waits.
  if (slots.in_use() >= slots.cap()) slot_freed();
  c->start();
}

void Httpd::slot_freed() {
  if (stopped) return;
  accepting.slot_freed();
}

void Httpd::stop_accepting() {
  if (stopped.exchange(true)) return;
  accepting.stop();
}

void Httpd::shutdown() {
  if (ended) return;
  ended = true;
  stop_accepting();
  // API requests and file reads in hand finish first: they use the Store and post to
  // the loops.
  api.join();
  file_reads.join();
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
  std::erase_if(retired_, [](const std::shared_ptr<Httpd>& h) { return h->slots.in_use() == 0; });
  auto h = std::make_shared<Httpd>(http::Content{store, web, store.photo_dir()}, limits, open_);
  port = h->listen(tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port)));
  // The PC's own till opens http://localhost:PORT/, which Windows resolves to ::1 first;
  // a refusal there costs each request the system's retries before it falls back to
  // 127.0.0.1. Loopback only: phones reach the till over IPv4.
  try {
    h->listen(tcp::endpoint(asio::ip::address_v6::loopback(), static_cast<unsigned short>(port)));
  } catch (const std::system_error& e) {
    if (!no_ipv6_loopback(e)) throw;
  }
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
