#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "common/json.h"

namespace tovra {

// A refusal the user should see: an Azerbaijani message, the HTTP status of the
// error reply, and further fields merged into that reply in the order given.
class ApiError : public std::runtime_error {
 public:
  explicit ApiError(const std::string& message, int code = 400, Json extra = Json::object(),
                    std::string attempt = {})
      : std::runtime_error(message), code(code), extra(std::move(extra)), attempt(std::move(attempt)) {}
  int code;
  Json extra;  // always an object
  // The kind of failed attempt this refusal counts as ("login"), which the dispatcher
  // records for the caller's address once the action is rolled back; empty for none.
  // It never reaches the reply.
  std::string attempt;
};

// The kinds of unexpected failure. Inside the program a kind is compared as itself;
// only the 500 reply and the owner's messages show it, by the name `failure_kind_name`
// gives it.
enum class FailureKind {
  error,        // "Error": nothing more is known
  api,          // "ApiError"
  database,     // "DatabaseError": the database cannot be opened, read or copied
  json,         // "JsonError": the JSON library refused a value
  os,           // "OSError": a file or folder of the system
  memory,       // "MemoryError"
  range,        // "RangeError"
  value,        // "ValueError": a value that cannot be used
  overflow,     // "OverflowError": a value beyond what can be held
  type,         // "TypeError": a value of the wrong kind
  random,       // "RandomError": no secure random bytes
  hash,         // "HashError": the hash library failed
  site_reply,   // "SiteReplyError": the hosted edition's reply cannot be read
};

// The name a kind is shown by ("ValueError", ...).
const char* failure_kind_name(FailureKind kind) noexcept;

// Base of the system's own unexpected failures, so the 500 reply can name them shortly.
class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  FailureKind kind() const noexcept { return kind_; }

 private:
  FailureKind kind_;
};

// The kind of any failure: a Failure's own, else the one its C++ type stands for.
FailureKind failure_kind(const std::exception& e);

// A short, readable name for the kind of an unexpected failure ("DatabaseError",
// "ValueError", ...), used in the server's 500 reply.
std::string failure_type_name(const std::exception& e);

// The body of every error reply, of the API and of the web server's own refusals:
// {"ok": false, "error": message}.
Json error_body(std::string_view message);

// The reply to a refusal: the error's status and its error body, the extra fields
// following in the order given.
std::pair<int, Json> error_reply(const ApiError& e);

// The message of the 500 reply to an unexpected failure: "Server xətası: ", the
// failure's type name, ": " and its message; with no exception object, the type "Error"
// and no message.
std::string failure_text(const std::exception& e);
std::string failure_text();

}  // namespace tovra
