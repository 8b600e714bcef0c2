// Accepting on Windows: the first loop accepts on every listening socket for all and
// hands connections out in turn, each served on its own loop's thread.
#include <winsock2.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include "server/conn.h"
#include "server/httpd.h"

namespace tovra {

int usable_cores() { return static_cast<int>(std::thread::hardware_concurrency()); }

// One listening socket, with the loop that accepts on it.
struct LoopAccept {
  LoopAccept(Loop& l, tcp::acceptor a) : loop(l), acceptor(std::move(a)), retry(l.ioc) {}
  Loop& loop;
  std::optional<tcp::acceptor> acceptor;
  tcp::endpoint peer;
  asio::steady_timer retry;
  std::atomic<bool> paused{false};  // waiting for a free connection slot
};

struct Accepting::State {
  explicit State(Httpd& h) : h(h) {}

  void accept_next(LoopAccept& l);
  // Takes a connection slot for the next accept; false (and the loop waits for a slot
  // to come free) when all are taken.
  bool take_slot(LoopAccept& l);
  void retry_later(LoopAccept& l);

  Httpd& h;
  std::vector<std::unique_ptr<LoopAccept>> loops;  // one per listening socket
  size_t next_loop = 0;  // round robin of the one accepting loop
};

Accepting::Accepting(Httpd& h) : s_(std::make_unique<State>(h)) {}
Accepting::~Accepting() = default;

void Accepting::claim_port(tcp::acceptor& a, ErrorCode& ec) {
  // Nobody else may bind the port while the till serves on it.
  BOOL exclusive = TRUE;
  if (::setsockopt(a.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0)
    throw std::system_error(WSAGetLastError(), std::system_category(), "setsockopt");
  ec = {};
}

bool port_held(const std::system_error& e) {
  // A port another socket holds with SO_EXCLUSIVEADDRUSE answers WSAEACCES; one whose
  // last listener has closed while its connections are still active, WSAEADDRINUSE.
  if (e.code().category() != std::system_category()) return false;
  return e.code().value() == WSAEADDRINUSE || e.code().value() == WSAEACCES;
}

bool bind_forbidden(const std::system_error& e) {
  return e.code().category() == std::system_category() && e.code().value() == WSAEACCES;
}

bool no_ipv6_loopback(const std::system_error& e) {
  return e.code().category() == std::system_category() &&
         (e.code().value() == WSAEAFNOSUPPORT || e.code().value() == WSAEADDRNOTAVAIL);
}

void Accepting::take(tcp::acceptor a, ErrorCode& ec) {
  ec = {};
  // Every acceptor on the first loop: the round robin is then only touched by its thread.
  s_->loops.push_back(std::make_unique<LoopAccept>(*s_->h.loops.front(), std::move(a)));
}

void Accepting::start() {
  for (auto& l : s_->loops)
    if (l->acceptor) s_->accept_next(*l);
}

bool Accepting::State::take_slot(LoopAccept& l) {
  if (h.slots.take_slot()) return true;
  l.paused = true;
  // A slot that came free between the count and the flag must not be missed.
  if (h.slots.may_take_slot() && l.paused.exchange(false)) asio::post(l.loop.ioc, [this, &l] { accept_next(l); });
  return false;
}

void Accepting::State::retry_later(LoopAccept& l) {
  // Out of descriptors or similar: try again shortly instead of spinning.
  l.retry.expires_after(std::chrono::milliseconds(50));
  l.retry.async_wait([this, &l](const ErrorCode& e) {
    if (!e) accept_next(l);
  });
}

void Accepting::State::accept_next(LoopAccept& l) {
  if (h.stopped || !take_slot(l)) return;
  Loop& target = *h.loops[next_loop++ % h.loops.size()];
  l.acceptor->async_accept(target.ioc, l.peer, [this, &l, &target](const ErrorCode& ec, tcp::socket s) {
    if (ec) {
      h.slots.give_slot();
      if (ec == asio::error::operation_aborted || h.stopped) return;
      return retry_later(l);
    }
    // The connection is served on its own loop's thread.
    asio::post(target.ioc, [this, &target, peer = l.peer.address(), s = std::move(s)]() mutable {
      h.count_in(std::make_shared<Conn>(h, target, std::move(s), peer));
    });
    accept_next(l);
  });
}

void Accepting::slot_freed() {
  for (auto& l : s_->loops)
    if (l->paused.load() && l->paused.exchange(false))
      asio::post(l->loop.ioc, [st = s_.get(), raw = l.get()] { st->accept_next(*raw); });
}

void Accepting::stop() {
  if (!s_->h.running) {
    for (auto& l : s_->loops) l->acceptor.reset();
    return;
  }
  // Each acceptor belongs to its loop's thread: it is closed there, and waited for.
  std::mutex m;
  std::condition_variable cv;
  size_t done = 0;
  for (auto& l : s_->loops) {
    asio::post(l->loop.ioc, [&, raw = l.get()] {
      ErrorCode ec;
      if (raw->acceptor) raw->acceptor->close(ec);
      raw->retry.cancel();
      std::lock_guard g(m);
      ++done;
      cv.notify_all();
    });
  }
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done == s_->loops.size(); });
}

}  // namespace tovra
