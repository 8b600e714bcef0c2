#pragma once
// One request from its first byte to its reply: the head, the framing of an API body,
// and the reply of its route. The bytes come from a Connection, so the same path serves
// a socket, a test and the fuzzer.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/http.h"
#include "server/routes.h"

namespace tovra::http {

// The client sent nothing for too long; the connection is dropped without a reply.
class Timeout : public std::runtime_error {
 public:
  Timeout() : std::runtime_error("read timeout") {}
};

// Bytes read from a client at a time.
constexpr size_t READ_CHUNK = 16384;

class Connection {
 public:
  virtual ~Connection() = default;
  // Up to `n` bytes; 0 at the end of the stream. Throws Timeout when nothing arrives in time.
  virtual size_t read_some(char* p, size_t n) = 0;
  // Called once the whole head has arrived (the head has a deadline of its own).
  virtual void head_done() {}
  virtual void write_all(std::string_view bytes) = 0;
  // Set when every byte the client sent belonged to the request that was read, so the
  // connection may close at once; otherwise the rest is drained first.
  bool consumed = false;
};

// One request of a connection as its bytes arrive: the head, then the body of an API
// POST, then the reply. The socket layer pushes bytes in as they come; serve() below
// pulls them from a Connection. Either way the same rules frame the request.
class RequestCycle {
 public:
  // How many bytes the request still wants (never past the announced body); 0 once it
  // is whole or refused.
  size_t wanted() const;
  // Takes received bytes, at most wanted().
  void take(const char* p, size_t n);
  // The client ended its side: what came is all there is.
  void end_of_stream();
  bool head_done() const { return state_ != State::head; }
  // Memory the head takes while it arrives; 0 once it is done.
  size_t head_memory() const { return state_ == State::head ? buf_.capacity() : 0; }
  // Bytes of the API body announced by the head, once the head is done; 0 for every
  // other request. Known before any of the body is read, so its memory can be planned.
  size_t body_length() const { return body_len_; }
  // Whether the reply is the Store's API answer (it may wait for the Store lock).
  bool calls_api() const { return api_; }
  // The value of the first header of that name once the head is read; empty otherwise.
  std::string field(std::string_view name) const;
  // Whether the client ended its side while the request was read.
  bool ended() const { return ended_; }
  // The status of the reply made (0 before it is), and the start of an API reply's JSON
  // text before any compression (its first 64 bytes at most).
  int status() const { return status_; }
  const std::string& reply_start() const { return reply_start_; }
  // The reply bytes; empty when none is due (the client left before sending a byte).
  // Call once, when wanted() is 0.
  std::string reply(const Content& content, const std::string& ip);
  // The same reply with a file's body apart (see reply_parts).
  Outgoing reply_parts(const Content& content, const std::string& ip);
  // The reply of a request that is not the API's, when it needs nothing read from disk
  // nor compressed first; nullopt when it does (reply_parts then makes it, on a thread
  // that may wait for that). Instead of a call of reply_parts.
  std::optional<Outgoing> reply_at_hand(const Content& content);
  // Every byte the client sent belonged to this request, so the connection may close
  // at once after the reply; otherwise the rest is drained first.
  bool consumed() const { return consumed_; }

 private:
  enum class State { head, body, whole };
  void head_complete(size_t end);
  std::optional<Outgoing> parts(const Content& content, const std::string& ip, Disk disk);
  std::optional<Reply> answer(const Content& content, const std::string& ip, Disk disk);

  State state_ = State::head;
  std::string buf_;  // the head while it arrives, then the body
  HeadScanner scanner_;
  std::optional<Request> req_;
  std::optional<Reply> refusal_;  // a refusal of the HTTP layer, before any route
  size_t body_len_ = 0;
  size_t leftover_ = 0;  // body bytes that came with the head
  bool api_ = false;
  bool bad_length_ = false;
  bool consumed_ = false;
  bool ended_ = false;
  int status_ = 0;
  std::string reply_start_;
};

// Serves the one request of a connection: reads it, answers it. A client that goes
// quiet, or a file that cannot be read, ends it without a reply (by an exception).
void serve(const Content& content, Connection& conn, const std::string& ip);

}  // namespace tovra::http
