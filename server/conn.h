#pragma once
// One connection of the web server, from its accept to its close, and the socket it
// reads and writes through.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "server/admission.h"
#include "server/request_cycle.h"
#include "server/send_queue.h"

namespace tovra {

class Httpd;
struct Loop;

// How a connection reads and writes without waiting: plain calls on a descriptor not yet
// handed to a loop (the Linux accepters), or the loop's socket.
class Stream {
 public:
  using ErrorCode = boost::system::error_code;
  using Socket = boost::asio::ip::tcp::socket;

  virtual ~Stream() = default;
  // Makes reads and writes return at once; false on a socket error.
  virtual bool make_non_blocking() = 0;
  virtual size_t receive(char* p, size_t n, ErrorCode& ec) = 0;
  // Bytes that have come and wait to be read (0 on a socket error).
  virtual size_t available() = 0;
  virtual size_t transmit(const char* p, size_t n, ErrorCode& ec) = 0;
  virtual void end_sending() = 0;
  // Whether the request comes within a moment, once per connection; false where the
  // stream cannot wait for it itself.
  virtual bool arrives_soon() = 0;
  // The stream that a loop can wait on: the socket is moved into `loop_socket` when it is
  // not there yet. Null on a socket error.
  virtual Stream* watched_by(class LoopSocket& loop_socket) = 0;
  virtual void close() = 0;
#ifdef __linux__
  // The socket's descriptor, for sendfile.
  virtual int descriptor() const = 0;
#endif
};

// A socket of the connection's loop: waited on by the loop, read and written with the
// socket library's non-blocking calls.
class LoopSocket final : public Stream {
 public:
  explicit LoopSocket(Socket s) : s_(std::move(s)) {}
  Socket& socket() { return s_; }

  bool make_non_blocking() override;
  size_t receive(char* p, size_t n, ErrorCode& ec) override;
  size_t available() override;
  size_t transmit(const char* p, size_t n, ErrorCode& ec) override;
  void end_sending() override;
  bool arrives_soon() override { return false; }
  Stream* watched_by(LoopSocket&) override { return this; }
  void close() override;
#ifdef __linux__
  int descriptor() const override { return const_cast<Socket&>(s_).native_handle(); }
#endif

 private:
  Socket s_;
};

// One connection, from its accept to its close. One thread at a time holds it: its
// state is read and written there alone.
//  - On Linux its loop's accepting thread has it first: it reads the head there, and
//    serves on the spot a reply at hand (a kept file, the ping, a refusal). It hands
//    the connection to its loop (a post) once it must wait for the socket, or once the
//    head calls the API, and touches it no more. A file that must first be read from
//    disk or compressed goes to the file thread, whose reply hands it to the loop.
//  - Then its loop's thread, until it closes. The loop alone sends from then on, gives
//    back the body memory and the slot, and closes. On Windows, and for the IPv6
//    loopback's accepting thread (which only makes the connection and posts it), the
//    loop has it from the start.
//  - An API thread (the API's reply) and the file thread (a file read from disk) are
//    handed the request taken out whole, never the connection: each makes the reply
//    and posts it to the loop, holding only a reference that keeps the connection
//    alive until then.
//  - Admission (connection slots, head and body memory) keeps its records of the
//    connection (`slot_`, `head_held_`, `arriving_`) in it, under admission's own locks,
//    from any thread; it tells a connection to give way through give_way(), which sets
//    `told_` and posts to the loop.
// It ends where its last reference goes: on its loop, or at shutdown once the loops
// have stopped.
class Conn : public std::enable_shared_from_this<Conn>, public GivesWay {
 public:
  // A socket accepted by the loop's socket library.
  Conn(Httpd& h, Loop& loop, Stream::Socket s, const boost::asio::ip::address& peer);
  virtual ~Conn() { close(); }

  // Counts the connection in; false when it is refused (see ConnectionSlots).
  bool count_in();
  void start();
  // A newcomer takes its place, or its kept body memory: closed on its loop unless its
  // request has come meanwhile.
  void give_way() override;

 protected:
  // A connection read and written through `io` (owned by the derived class) until its
  // loop must wait on it.
  Conn(Httpd& h, Loop& loop, Stream& io, const boost::asio::ip::address& peer);
  void close();

 private:
  // While its reply is made elsewhere: `api` on an API thread (which holds its body
  // meanwhile), `file` on the file thread.
  enum class Phase { reading, place, budget, api, file, writing, finishing, draining, closed };
  using Step = void (Conn::*)();
  using Clock = std::chrono::steady_clock;

  void read();
  bool body_may_come();
  bool admitted();
  bool place_taken();
  void wait_for_place();
  void place_given();
  bool body_room();
  void wait_for_budget();
  void body_admitted(BodyBudget::Held held);
  Clock::time_point next_room_try(Clock::time_point now);
  void may_give_way();
  bool settled();
  bool close_if_told();
  void serve();
  void ask_api(http::WholeRequest req);
  void watch_for_gone();
  void check_gone();
  void read_file_elsewhere(http::WholeRequest req);
  static void reply_to(Loop& loop, std::shared_ptr<Conn> self, std::optional<http::Outgoing> out);
  void replied(std::optional<http::Outgoing> out);
  void send(http::Outgoing out);
  void write();
  size_t transmit_next(Stream::ErrorCode& ec);
  bool client_took_more();
  void check_queue();
  void check_queue_now();
  void drain();
  void drop();
  http::SocketHandle handle();
  bool on_loop() const;
  std::array<char, http::READ_CHUNK>& scratch();
  template <class Next>
  void hand_off(Next next);
  void wait(Stream::Socket::wait_type type, Step next);
  void arm();
  void on_timer();
  void release_budget();
  void close_socket();

  Httpd& h_;
  Loop& loop_;
  LoopSocket sock_;
  Stream* io_;  // `sock_`, or the stream the connection came with until the loop waits
  boost::asio::steady_timer timer_;
  boost::asio::ip::address peer_;
  PeerKey key_;
  ConnectionSlots::Ticket slot_;
  http::RequestCycle ex_;
  Phase phase_ = Phase::reading;
  bool counted_in_ = false;
  // Told to give way, from any thread: the one fact another thread sets in a connection.
  // Looked at on the loop, once the loop has it (`handed_`, touched on the loop alone:
  // news posted while the accepter still has the connection waits for the hand-off).
  std::atomic<bool> told_{false};
  bool handed_ = false;
  bool timer_set_ = false;
  Clock::time_point deadline_{};
  Clock::time_point body_deadline_ = Clock::time_point::max();
  // While it waits for body memory: when bodies holding it may give way, or when to look
  // again whether its body has come whole (and how long that look waited). While the
  // client takes the last of a reply: when to look at the kernel's queue again.
  Clock::time_point retry_at_ = Clock::time_point::max();
  Clock::duration whole_check_{};
  bool whole_ = false;
  // Its API request's turn: the id it holds a place by (0 once that is given back), its
  // device and rank, and the token it came with.
  ApiThreads::Id turn_id_ = 0;
  Work work_;
  std::string token_;
  HeadBudget::Held head_held_;  // while its head waits for more bytes
  BodyBudget::Held held_;  // of the body budget
  BodyBudget::Arriving arriving_;
  http::Outgoing out_;  // the reply
  size_t sent_ = 0;      // of its head, then of its shared body
  bool in_pieces_ = false;  // the reply waited for the client to take some of it
  size_t taken_ = 0;        // of the reply's bytes, by the client, when last looked at
  size_t drained_ = 0;
};

}  // namespace tovra
