#include "server/conn.h"

#include <algorithm>
#include <cerrno>
#include <boost/asio/post.hpp>
#include <optional>

#include "server/httpd.h"
#include "server/send_queue.h"

#ifdef __linux__
#include <sys/sendfile.h>
#include <sys/socket.h>
#endif

namespace tovra {

namespace {

// Bytes of a request body that are drained, unread, after the reply, so that the
// client's close does not reset the reply away; and for how long at most.
constexpr size_t MAX_DRAIN = 1u << 20;
constexpr std::chrono::milliseconds MAX_DRAIN_TIME{1000};

// A small body waiting for memory before all of it has come is looked at again after
// this long, then twice as long each time up to the last: a till's comes within the
// first, one sent slowly on purpose costs a look a second at most.
constexpr std::chrono::milliseconds FIRST_WHOLE_CHECK{10};
constexpr std::chrono::milliseconds LAST_WHOLE_CHECK{1000};

// A reply that went out in pieces is all in the kernel before the client has it: the
// connection stays until the client has taken it (looked at this often), and is dropped
// only when the client takes none of it for the read timeout, as while it was written.
constexpr std::chrono::milliseconds QUEUE_CHECK{250};

bool would_block(const ErrorCode& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

#ifdef __linux__
// The bytes a system call on the socket moved; its error goes into `ec` (none for an
// interrupted call, which moved nothing).
size_t system_result(ssize_t n, ErrorCode& ec) {
  if (n >= 0) return static_cast<size_t>(n);
  if (errno != EINTR) ec = ErrorCode(errno, asio::error::get_system_category());
  return 0;
}

// The next piece of a reply whose body has a sealed copy, `sent` bytes of it out already:
// the head, marked as followed by more so that head and body share packets, then the
// body from its copy with sendfile.
size_t transmit_with_sendfile(int socket, const http::Outgoing& out, size_t sent, ErrorCode& ec) {
  const std::string& head = out.bytes;
  const http::SharedBytes& body = out.body;
  if (sent < head.size())
    return system_result(::send(socket, head.data() + sent, head.size() - sent, MSG_NOSIGNAL | MSG_MORE), ec);
  off_t at = static_cast<off_t>(sent - head.size());
  ssize_t n = ::sendfile(socket, body.fd, &at, body.bytes.size() - (sent - head.size()));
  // The sealed copy never ends early: a call that sends nothing without an error would
  // only spin.
  if (n == 0) ec = asio::error::eof;
  return system_result(n, ec);
}
#endif

}  // namespace

bool LoopSocket::make_non_blocking() {
  ErrorCode ec;
  s_.non_blocking(true, ec);
  return !ec;
}

size_t LoopSocket::receive(char* p, size_t n, ErrorCode& ec) { return s_.read_some(asio::buffer(p, n), ec); }

size_t LoopSocket::available() {
  ErrorCode ec;
  size_t n = s_.available(ec);
  return ec ? 0 : n;
}

size_t LoopSocket::transmit(const char* p, size_t n, ErrorCode& ec) { return s_.write_some(asio::buffer(p, n), ec); }

void LoopSocket::end_sending() {
  ErrorCode ec;
  s_.shutdown(Socket::shutdown_send, ec);
}

void LoopSocket::close() {
  ErrorCode ec;
  s_.close(ec);
}

Conn::Conn(Httpd& h, Loop& loop, Stream::Socket s, const asio::ip::address& peer)
    : h_(h), loop_(loop), sock_(std::move(s)), io_(&sock_), timer_(loop.ioc), peer_(peer), key_(PeerKey::of(peer)) {}

Conn::Conn(Httpd& h, Loop& loop, Stream& io, const asio::ip::address& peer)
    : h_(h), loop_(loop), sock_(tcp::socket(loop.ioc)), io_(&io), timer_(loop.ioc), peer_(peer),
      key_(PeerKey::of(peer)) {}

void Conn::start() {
  // One started on its loop (accepted by the loop, or handed over at once) is the loop's
  // from the start.
  if (on_loop()) handed_ = true;
  if (!io_->make_non_blocking()) return close();
  deadline_ = Clock::now() + h_.limits.read_timeout;
  read();
}

void Conn::read() {
  phase_ = Phase::reading;
  for (;;) {
    size_t want = ex_.wanted();
    if (want == 0) return serve();
    ErrorCode ec;
    auto& buf = scratch();
    size_t n = io_->receive(buf.data(), std::min(want, buf.size()), ec);
    if (would_block(ec)) {
      // On the accepter, a request that follows its connect by microseconds is waited
      // for here: much cheaper than handing the connection to the loop.
      if (!on_loop() && io_->arrives_soon()) continue;
      // A head that waits for more of its bytes holds head memory meanwhile.
      if (size_t head = ex_.head_memory(); head > 0 && !h_.heads.hold(head_held_, head, weak_from_this()))
        return close();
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
      h_.heads.release(head_held_);
      if (!body_may_come()) return;
    } else if (had_head) {
      deadline_ = std::min(body_deadline_, Clock::now() + h_.limits.read_timeout);
    }
  }
}

// The head is in: the body's deadline starts now. An API request first needs a place
// among its device's, then its body needs room in the memory budget. False while it
// waits for either (it is not read meanwhile, but its deadline runs).
bool Conn::body_may_come() {
  if (size_t len = ex_.body_length(); len > 0) {
    auto now = Clock::now();
    auto allowance = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
        static_cast<double>(len) / static_cast<double>(std::max<size_t>(1, h_.limits.min_body_rate))));
    body_deadline_ = now + h_.limits.read_timeout + allowance;
    deadline_ = std::min(body_deadline_, now + h_.limits.read_timeout);
  }
  if (!ex_.calls_api()) return true;
  // An API request waits for its turn, its body's memory and its reply on the loop: the
  // accepter hands it over now, with what of its body came.
  if (!on_loop()) {
    hand_off([](Conn& c) {
      if (c.admitted()) c.read();
    });
    return false;
  }
  return admitted();
}

bool Conn::admitted() { return place_taken() && body_room(); }

// A place among the requests of its device; false while it waits for one.
bool Conn::place_taken() {
  token_ = ex_.field("x-token");
  work_ = h_.devices.work_of(token_, key_, !small_body(ex_.body_length()));
  turn_id_ = h_.api.new_id();
  // The wake holds the connection until its place comes or it closes (which drops it).
  // It comes on another thread, and runs on the loop after this step.
  auto wake = [self = shared_from_this(), &loop = loop_] {
    asio::post(loop.ioc, [self] { self->place_given(); });
  };
  if (h_.api.arrive(turn_id_, work_.device, std::move(wake))) return true;
  wait_for_place();
  return false;
}

// Waiting behind its device's own requests, a body has the whole time it was given to
// arrive, as while it waits for memory: a device's many large bodies are each read in
// turn, and bodies that would come too slowly end at their deadline all the same.
void Conn::wait_for_place() {
  phase_ = Phase::place;
  if (body_deadline_ != Clock::time_point::max()) deadline_ = body_deadline_;
  arm();
}

void Conn::place_given() {
  if (phase_ != Phase::place) return;
  phase_ = Phase::reading;
  deadline_ = std::min(body_deadline_, Clock::now() + h_.limits.read_timeout);
  if (body_room()) read();
}

// An API body needs room in the memory budget.
bool Conn::body_room() {
  size_t len = ex_.body_length();
  if (len == 0) return true;
  if (h_.budget.try_take(key_, body_weight(len), held_)) return true;
  wait_for_budget();
  return false;
}

// Queues the body for room in the budget; its reading goes on once it has some.
void Conn::wait_for_budget() {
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
  // Only a body whose bytes have all come may make others give way for it.
  whole_ = io_->available() >= ex_.wanted();
  Clock::time_point retry;
  if (h_.budget.take(this, key_, weight, whole_, std::move(wake), held_, retry)) return read();
  phase_ = Phase::budget;
  deadline_ = body_deadline_;
  whole_check_ = FIRST_WHOLE_CHECK;
  retry_at_ = whole_ || retry == Clock::time_point::max() ? retry : Clock::now() + whole_check_;
  arm();
}

// While it waits for memory: once its body has come whole, bodies holding the memory
// may give way to it.
Conn::Clock::time_point Conn::next_room_try(Clock::time_point now) {
  if (!whole_ && io_->available() < ex_.wanted()) {
    whole_check_ = std::min<Clock::duration>(whole_check_ * 2, LAST_WHOLE_CHECK);
    return now + whole_check_;
  }
  whole_ = true;
  return h_.budget.make_room(this);
}

void Conn::body_admitted(BodyBudget::Held held) {
  held_ = held;
  if (phase_ != Phase::budget) return release_budget();
  retry_at_ = Clock::time_point::max();
  deadline_ = std::min(body_deadline_, Clock::now() + h_.limits.read_timeout);
  read();
}

// The connection waits on its loop for the rest of its body: a small body may take its
// kept memory from now on.
void Conn::may_give_way() {
  if (held_.reserved && !arriving_.ever_listed()) h_.budget.arriving(arriving_, held_, weak_from_this());
}

// The request is whole: it keeps its slot and memory, unless it was told to give way.
bool Conn::settled() {
  bool slot_kept = h_.slots.settled(slot_);
  bool memory_kept = h_.budget.arrived(arriving_);
  return slot_kept && memory_kept;
}

void Conn::give_way() {
  told_ = true;
  // One still on its accepter finds out when it is handed to its loop, or when its
  // request is whole (settled()).
  asio::post(loop_.ioc, [self = shared_from_this()] {
    if (self->handed_) self->close_if_told();
  });
}

// Only a connection still waiting for its request gives way; one whose request came
// meanwhile found out in settled().
bool Conn::close_if_told() {
  if (!told_ || (phase_ != Phase::reading && phase_ != Phase::place && phase_ != Phase::budget)) return false;
  close();
  return true;
}

void Conn::serve() {
  // A head cut short by the end of the stream is whole now.
  h_.heads.release(head_held_);
  if (!settled()) return close();
  http::WholeRequest req = ex_.take_whole();
  if (!ex_.calls_api()) {
    std::optional<http::Outgoing> out;
    try {
      out = req.reply(h_.content, "", http::Disk::at_hand);
    } catch (...) {
      // No memory for the reply: this connection ends.
      return close();
    }
    if (!out) return read_file_elsewhere(std::move(req));
    return send(std::move(*out));
  }
  // Every API request took a place when its head came; one that did not runs as a
  // request of no device.
  if (!turn_id_) turn_id_ = h_.api.new_id();
  ask_api(std::move(req));
  if (!ex_.ended()) watch_for_gone();
}

// The API may wait for the Store lock: its reply is made on an API thread, in the turn
// of its device, from the request alone.
void Conn::ask_api(http::WholeRequest req) {
  phase_ = Phase::api;
  h_.api.run(turn_id_, work_,
             [self = shared_from_this(), &h = h_, &loop = loop_, req = std::move(req), ip = peer_.to_string(),
              token = std::move(token_), key = key_]() mutable {
               std::optional<http::Outgoing> out;
               try {
                 out = req.reply(h.content, ip, http::Disk::may_wait);
                 h.devices.learn(token, key, req.status(), req.reply_start());
               } catch (...) {
                 // Out of memory while this request was parsed or answered: it ends, nothing else.
               }
               // The body's memory goes here; its weight in the budget goes back on the loop.
               req = {};
               reply_to(loop, std::move(self), std::move(out));
             });
}

// While the request waits for its turn, the socket is watched: a client that closes or
// resets it has gone, and its request is dropped before it runs. One that ended its side
// with the request (it may still read the reply) is not watched.
void Conn::watch_for_gone() {
  wait(tcp::socket::wait_read, &Conn::check_gone);
}

void Conn::check_gone() {
  if (phase_ != Phase::api) return;
  char byte;
  ErrorCode ec;
  size_t n = sock_.socket().receive(asio::buffer(&byte, 1), tcp::socket::message_peek, ec);
  if (would_block(ec)) return wait(tcp::socket::wait_read, &Conn::check_gone);
  // Bytes past the request: drained after the reply.
  if (!ec && n > 0) return;
  // The end of the stream, or a reset: gone, unless its request runs already (its reply
  // then finds the socket closed).
  if (!h_.api.cancel(turn_id_)) return;
  turn_id_ = 0;
  close();
}

// The file must be read from disk (or compressed) first: on the file thread, so that no
// loop or accepter waits for the disk, or for a file just written to hold still.
void Conn::read_file_elsewhere(http::WholeRequest req) {
  phase_ = Phase::file;
  asio::post(h_.file_reads, [self = shared_from_this(), &h = h_, &loop = loop_, req = std::move(req)]() mutable {
    std::optional<http::Outgoing> out;
    try {
      out = req.reply(h.content, "", http::Disk::may_wait);
    } catch (...) {
      // A file that cannot be read, or no memory for the reply: this connection ends.
    }
    reply_to(loop, std::move(self), std::move(out));
  });
}

// A reply made on another thread goes to the connection's loop, with the connection.
void Conn::reply_to(Loop& loop, std::shared_ptr<Conn> self, std::optional<http::Outgoing> out) {
  asio::post(loop.ioc, [self = std::move(self), out = std::move(out)]() mutable { self->replied(std::move(out)); });
}

// On the loop: from here on the connection is its alone (one whose file was read
// elsewhere comes to it now).
void Conn::replied(std::optional<http::Outgoing> out) {
  handed_ = true;
  // An API request's body was its thread's until now.
  release_budget();
  if (phase_ == Phase::closed) return;
  if (!out) return close();
  send(std::move(*out));
}

void Conn::send(http::Outgoing out) {
  out_ = std::move(out);
  sent_ = 0;
  // A reply that may not fit the kernel's queue waits for the client: what the kernel
  // holds for it meanwhile is bounded.
  if (out_.bytes.size() + out_.body.bytes.size() > static_cast<size_t>(http::SEND_QUEUE)) http::bound_send_queue(handle());
  deadline_ = Clock::now() + h_.limits.read_timeout;
  write();
}

void Conn::write() {
  phase_ = Phase::writing;
  while (sent_ < out_.bytes.size() + out_.body.bytes.size()) {
    ErrorCode ec;
    size_t n = transmit_next(ec);
    if (would_block(ec)) {
      in_pieces_ = true;
      return wait(tcp::socket::wait_write, &Conn::write);
    }
    if (ec) return close();
    sent_ += n;
    deadline_ = Clock::now() + h_.limits.read_timeout;
  }
  out_ = {};
  if (!ex_.consumed()) {
    // The client still sends (a body nobody read): end our side, take what comes
    // briefly, then close.
    io_->end_sending();
    deadline_ = Clock::now() + std::min<std::chrono::milliseconds>(h_.limits.read_timeout, MAX_DRAIN_TIME);
    return drain();
  }
  if (!in_pieces_) return close();
  std::optional<size_t> queued = http::unacknowledged(handle());
  if (!queued || *queued == 0) return close();
  // The end of the reply is told by our FIN behind its last byte; the client's own
  // close, or the queue gone, ends the connection.
  io_->end_sending();
  phase_ = Phase::finishing;
  retry_at_ = Clock::now() + QUEUE_CHECK;
  drain();
}

// Whether the client has taken more of the reply than at the last look: bytes written
// to the kernel and no longer queued there. A client whose window opens slowly takes
// its reply long before the kernel's queue has room for the next write.
bool Conn::client_took_more() {
  std::optional<size_t> queued = http::unacknowledged(handle());
  if (!queued || *queued > sent_) return false;
  const size_t taken = sent_ - *queued;
  if (taken <= taken_) return false;
  taken_ = taken;
  return true;
}

// While the client takes the last of a reply: an empty queue ends the connection.
void Conn::check_queue() {
  std::optional<size_t> queued = http::unacknowledged(handle());
  if (!queued || *queued == 0) return close();
  retry_at_ = Clock::now() + QUEUE_CHECK;
}

void Conn::check_queue_now() {
  check_queue();
  if (phase_ != Phase::closed) arm();
}

// As much of the rest of the reply as the socket takes at once: its head, then the
// shared body, from its sealed copy where it has one (so no connection copies a file's
// bytes).
size_t Conn::transmit_next(ErrorCode& ec) {
  const std::string& head = out_.bytes;
  const http::SharedBytes& body = out_.body;
#ifdef __linux__
  if (body.fd >= 0) return transmit_with_sendfile(io_->descriptor(), out_, sent_, ec);
#endif
  if (sent_ < head.size()) return io_->transmit(head.data() + sent_, head.size() - sent_, ec);
  const size_t at = sent_ - head.size();
  return io_->transmit(body.bytes.data() + at, body.bytes.size() - at, ec);
}

void Conn::drain() {
  if (phase_ != Phase::finishing) phase_ = Phase::draining;
  for (;;) {
    ErrorCode ec;
    auto& buf = scratch();
    size_t n = io_->receive(buf.data(), buf.size(), ec);
    if (would_block(ec)) return wait(tcp::socket::wait_read, &Conn::drain);
    // A client that ended its side may still be taking the reply: the looks at the
    // queue alone end the connection from now on.
    if (ec == asio::error::eof && phase_ == Phase::finishing) return check_queue_now();
    if (ec) return close();
    drained_ += n;
    if (drained_ >= MAX_DRAIN) return close();
  }
}

// Whether this runs on the connection's loop thread (and not on its accepter).
bool Conn::on_loop() const { return loop_.ioc.get_executor().running_in_this_thread(); }

// This thread's read buffer.
std::array<char, http::READ_CHUNK>& Conn::scratch() { return on_loop() ? loop_.buf : loop_.accept_buf; }

// The accepter is done with the connection: what is left of it runs on the loop, so
// that its socket and timer are only ever touched from one thread.
template <class Next>
void Conn::hand_off(Next next) {
  asio::post(loop_.ioc, [self = shared_from_this(), next] {
    self->handed_ = true;
    if (!self->close_if_told()) next(*self);
  });
}

// Waits until the socket is ready, within the deadline.
void Conn::wait(tcp::socket::wait_type type, Step next) {
  if (!on_loop()) return hand_off([type, next](Conn& c) { c.wait(type, next); });
  // From now on the event loop watches the socket.
  Stream* watched = io_->watched_by(sock_);
  if (!watched) return close();
  io_ = watched;
  if (phase_ == Phase::reading) may_give_way();
  arm();
  sock_.socket().async_wait(type, [self = shared_from_this(), next](const ErrorCode& ec) {
    if (self->phase_ == Phase::closed) return;
    if (ec) return self->close();
    ((*self).*next)();
  });
}

// The timer is set lazily: it fires at the deadline it was set for, and when the
// deadline has moved on since, it is set again, instead of being reset on every read.
void Conn::arm() {
  auto at = std::min(deadline_, retry_at_);
  if (timer_set_ && timer_.expiry() <= at) return;
  timer_.expires_at(at);
  timer_set_ = true;
  timer_.async_wait([self = shared_from_this()](const ErrorCode& ec) {
    if (ec == asio::error::operation_aborted) return;
    self->timer_set_ = false;
    self->on_timer();
  });
}

void Conn::on_timer() {
  // Waiting for the reply is not the client's time; waiting behind its device's own
  // requests, or for room in the budget, is.
  if (phase_ == Phase::closed || phase_ == Phase::api || phase_ == Phase::file) return;
  auto now = Clock::now();
  if (phase_ == Phase::finishing && now >= retry_at_) {
    check_queue();
    if (phase_ == Phase::closed) return;
  }
  // A reply is bounded by the client's pauses: its deadline moves on while it takes more.
  if ((phase_ == Phase::writing || phase_ == Phase::finishing) && now >= deadline_ && client_took_more())
    deadline_ = now + h_.limits.read_timeout;
  if (now >= deadline_) return drop();
  // Waiting for memory: its body may have come whole by now, or kept bodies come past
  // their grace.
  if (phase_ == Phase::budget && now >= retry_at_) retry_at_ = next_room_try(now);
  arm();
}

void Conn::release_budget() {
  BodyBudget::Held held = held_;
  held_ = {};
  h_.budget.give(held, &arriving_);
}

// The client missed its deadline. One that stopped taking its reply leaves bytes queued
// in the kernel: they are discarded with the connection, not kept to be sent.
void Conn::drop() {
  if (phase_ == Phase::writing || phase_ == Phase::finishing) http::discard_on_close(handle());
  close();
}

http::SocketHandle Conn::handle() {
#ifdef __linux__
  return io_->descriptor();
#else
  return sock_.socket().native_handle();
#endif
}

void Conn::close_socket() {
  io_->close();
  sock_.close();
}

void Conn::close() {
  if (phase_ == Phase::closed || !counted_in_) {
    if (phase_ != Phase::closed) close_socket();
    phase_ = Phase::closed;
    return;
  }
  // Still waiting for room: out of the queue (or, when room was just made for it, its
  // wake gives the weight back).
  if (phase_ == Phase::budget) h_.budget.cancel(this);
  // An API request whose reply is under way (or made and posted) holds its body's memory
  // until the reply comes to the loop (replied()); its thread gives its turn back.
  const bool reply_coming = turn_id_ && !h_.api.cancel(turn_id_) && phase_ == Phase::api;
  phase_ = Phase::closed;
  close_socket();
  timer_.cancel();
  h_.heads.release(head_held_);
  if (!reply_coming) release_budget();
  h_.slots.close(slot_);
  h_.slot_freed();
}

bool Conn::count_in() {
  counted_in_ = h_.slots.count_in(slot_, key_, weak_from_this());
  return counted_in_;
}

}  // namespace tovra
