#pragma once
// One request from its first byte to its reply: the head, the routes (API, photos, ping,
// files) and the reply. The bytes come from a Connection, so the same path serves a
// socket, a test and the fuzzer.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/http.h"
#include "store/store.h"

namespace tovra::http {

// The client sent nothing for too long; the connection is dropped without a reply.
class Timeout : public std::runtime_error {
 public:
  Timeout() : std::runtime_error("read timeout") {}
};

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

// What the routes serve: the Store (API, ping, photo folder) and the web folder.
struct Site {
  Store& store;
  std::string web;
  std::string img_dir;
};

// The error text of the 500 reply to a failure of the API: "Server xətası: ", the
// failure's type name, ": " and its message.
std::string failure_text(const std::exception& e);

// Serves the one request of a connection: reads it, answers it. A client that goes
// quiet, or a file that cannot be read, ends it without a reply (by an exception).
void serve(const Site& site, Connection& conn, const std::string& ip);

// The reply to a complete request (the body bytes that came with the head included);
// the connection is asked for more body bytes only when they are needed.
Reply route(const Site& site, const Request& req, std::string leftover, Connection& conn, const std::string& ip);

}  // namespace tovra::http
