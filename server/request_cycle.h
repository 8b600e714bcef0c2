#pragma once
// One request from its first byte to its reply: the head, the framing of an API body,
// and the reply of its route. The connection pushes the bytes in as they come; the
// request read whole is then taken out and answered, on whichever thread may wait for
// what its route needs.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/http.h"
#include "server/routes.h"

namespace tovra::http {

// Bytes read from a client at a time.
constexpr size_t READ_CHUNK = 16384;

// A request read whole, apart from its connection: its reply may be made on another
// thread (an API thread, the file thread) while the connection waits for it.
class WholeRequest {
 public:
  // The reply, framed; empty bytes when none is due (the client left before sending a
  // byte). Nullopt when `disk` is at_hand and the route must read or compress a file
  // first: the request is then as it was, to be answered again where the disk may be
  // waited for.
  std::optional<Outgoing> reply(const Content& content, const std::string& ip, Disk disk);
  // The status of the reply made (0 before it is), and the start of an API reply's JSON
  // text before any compression (its first 64 bytes at most).
  int status() const { return status_; }
  const std::string& reply_start() const { return reply_start_; }

 private:
  friend class RequestCycle;
  std::optional<Reply> answer(const Content& content, const std::string& ip, Disk disk);

  std::optional<Request> req_;
  std::optional<Reply> refusal_;  // a refusal of the HTTP layer, before any route
  std::string body_;              // of an API POST
  bool api_ = false;
  bool bad_length_ = false;
  int status_ = 0;
  std::string reply_start_;
};

// One request of a connection as its bytes arrive: the head, then the body of an API
// POST. Once wanted() is 0 the request is taken out whole (take_whole) and answered.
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
  bool calls_api() const { return whole_.api_; }
  // The value of the first header of that name once the head is read; empty otherwise.
  std::string field(std::string_view name) const;
  // Whether the client ended its side while the request was read.
  bool ended() const { return ended_; }
  // The request, once wanted() is 0; call once.
  WholeRequest take_whole();
  // Every byte the client sent belonged to this request, so the connection may close
  // at once after the reply; otherwise the rest is drained first. Known once the
  // request is taken.
  bool consumed() const { return consumed_; }

 private:
  enum class State { head, body, whole };
  void head_complete(size_t end);

  State state_ = State::head;
  std::string buf_;  // the head while it arrives, then the body
  HeadScanner scanner_;
  WholeRequest whole_;
  size_t body_len_ = 0;
  size_t leftover_ = 0;  // body bytes that came with the head
  bool consumed_ = false;
  bool ended_ = false;
};

}  // namespace tovra::http
