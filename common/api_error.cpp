#include "common/api_error.h"

#include <SQLiteCpp/Exception.h>

#include <filesystem>
#include <new>
#include <system_error>

namespace tovra {

std::string failure_type_name(const std::exception& e) {
  if (auto* f = dynamic_cast<const Failure*>(&e)) return f->type_name();
  if (dynamic_cast<const ApiError*>(&e)) return "ApiError";
  if (dynamic_cast<const SQLite::Exception*>(&e)) return "DatabaseError";
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "JsonError";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  if (dynamic_cast<const std::out_of_range*>(&e)) return "RangeError";
  if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
  if (dynamic_cast<const std::overflow_error*>(&e)) return "OverflowError";
  return "Error";
}

Json error_body(std::string_view message) {
  Json r = Json::object();
  r["ok"] = false;
  r["error"] = std::string(message);
  return r;
}

std::pair<int, Json> error_reply(const ApiError& e) {
  Json r = error_body(e.what());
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
