/*
 * Turns exceptions into what the caller is told. A refusal goes through error_reply, which keeps
 * its own status and extra fields. For an unexpected failure, failure_text joins a fixed prefix,
 * the name found through failure_kind and failure_kind_name, and the exception's own message.
 * Nothing here keeps state between calls.
 */
#include "common/api_error.h"

#include <SQLiteCpp/Exception.h>

#include <filesystem>
#include <new>
#include <system_error>

namespace tovra {

const char* failure_kind_name(FailureKind kind) noexcept {
  switch (kind) {
    case FailureKind::error: return "Error";
    case FailureKind::api: return "ApiError";
    case FailureKind::database: return "DatabaseError";
    case FailureKind::json: return "JsonError";
    case FailureKind::os: return "OSError";
    case FailureKind::memory: return "MemoryError";
    case FailureKind::range: return "RangeError";
    case FailureKind::value: return "ValueError";
    case FailureKind::overflow: return "OverflowError";
    case FailureKind::type: return "TypeError";
    case FailureKind::random: return "RandomError";
    case FailureKind::hash: return "HashError";
    case FailureKind::site_reply: return "SiteReplyError";
  }
  // Only a value outside the enumerators gets here. With no default case above, a compiler can
  // warn about a kind that was added without a name.
  return "Error";
}

// The first match wins, so a Failure is asked first and reports the kind it was built with; type,
// random, hash and site_reply can come only from there. Casting pointers gives null on a mismatch
// instead of throwing. A plain std::runtime_error matches no test and ends as error.
FailureKind failure_kind(const std::exception& e) {
  if (auto* f = dynamic_cast<const Failure*>(&e)) return f->kind();
  if (dynamic_cast<const ApiError*>(&e)) return FailureKind::api;
  if (dynamic_cast<const SQLite::Exception*>(&e)) return FailureKind::database;
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return FailureKind::json;
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return FailureKind::os;
  if (dynamic_cast<const std::system_error*>(&e)) return FailureKind::os;
  if (dynamic_cast<const std::bad_alloc*>(&e)) return FailureKind::memory;
  if (dynamic_cast<const std::out_of_range*>(&e)) return FailureKind::range;
  if (dynamic_cast<const std::invalid_argument*>(&e)) return FailureKind::value;
  if (dynamic_cast<const std::overflow_error*>(&e)) return FailureKind::overflow;
  return FailureKind::error;
}

std::string failure_type_name(const std::exception& e) { return failure_kind_name(failure_kind(e)); }

Json error_body(std::string_view message) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = std::string(message);
  return r;
}

std::pair<int, Json> error_reply(const ApiError& e) {
  Json r = error_body(e.what());
  // Assigning replaces a key already there, so an extra field named "ok" or "error" would
  // overwrite the value set by error_body, in its place.
  for (auto& el : e.extra.items()) r[el.key()] = el.value();
  return {e.code, r};
}

namespace {
constexpr std::string_view FAILURE_PREFIX = "Server xətası: ";
}  // namespace

std::string failure_text(const std::exception& e) {
  return std::string(FAILURE_PREFIX) + failure_type_name(e) + ": " + e.what();
}

std::string failure_text() { return std::string(FAILURE_PREFIX) + "Error: "; }

}  // namespace tovra
