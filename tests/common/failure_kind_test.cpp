// The kind of an unexpected failure reaches the till only as its name in the 500 reply
// ("Server xətası: ValueError: ..."): each kind keeps the name tills and owners know.
#include <gtest/gtest.h>

#include <SQLiteCpp/Exception.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "common/api_error.h"

namespace tovra {
namespace {

// Pins what an unexpected failure is called on its way to the till. One test runs a table of kinds
// through failure_kind_name and failure_text; the other hands API, SQLite and standard library
// exceptions to failure_kind and checks the kind chosen. Together they cover the whole path: the
// exception picks the kind, the kind picks the name, and the name stands between a fixed prefix
// and the message. A new kind is checked here only once it has its own row in the table.
TEST(FailureKind, EachKindIsShownByItsOwnName) {
  struct Case {
    FailureKind kind;
    const char* name;
  };
  const Case cases[] = {
      {.kind = FailureKind::error, .name = "Error"},
      {.kind = FailureKind::api, .name = "ApiError"},
      {.kind = FailureKind::database, .name = "DatabaseError"},
      {.kind = FailureKind::json, .name = "JsonError"},
      {.kind = FailureKind::os, .name = "OSError"},
      {.kind = FailureKind::memory, .name = "MemoryError"},
      {.kind = FailureKind::range, .name = "RangeError"},
      {.kind = FailureKind::value, .name = "ValueError"},
      {.kind = FailureKind::overflow, .name = "OverflowError"},
      {.kind = FailureKind::type, .name = "TypeError"},
      {.kind = FailureKind::random, .name = "RandomError"},
      {.kind = FailureKind::hash, .name = "HashError"},
      {.kind = FailureKind::site_reply, .name = "SiteReplyError"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(failure_kind_name(c.kind), c.name);
    // For FailureKind::value the full text must be "Server xətası: ValueError: x".
    EXPECT_EQ(failure_text(Failure(c.kind, "x")), std::string("Server xətası: ") + c.name + ": x");
  }
}

// system_error, overflow_error and SQLite::Exception all derive from std::runtime_error, so
// failure_kind has to recognise them before its general case, or they would come out as error.
TEST(FailureKind, LibraryFailuresGetTheKindOfWhatFailed) {
  EXPECT_EQ(failure_kind(ApiError("Tapılmadı", 404)), FailureKind::api);
  EXPECT_EQ(failure_kind(SQLite::Exception("disk I/O error")), FailureKind::database);
  EXPECT_EQ(failure_kind(std::filesystem::filesystem_error("x", std::error_code())), FailureKind::os);
  EXPECT_EQ(failure_kind(std::system_error(std::error_code())), FailureKind::os);
  EXPECT_EQ(failure_kind(std::bad_alloc()), FailureKind::memory);
  EXPECT_EQ(failure_kind(std::out_of_range("x")), FailureKind::range);
  EXPECT_EQ(failure_kind(std::invalid_argument("x")), FailureKind::value);
  EXPECT_EQ(failure_kind(std::overflow_error("x")), FailureKind::overflow);
  EXPECT_EQ(failure_kind(std::runtime_error("x")), FailureKind::error);
  EXPECT_EQ(failure_type_name(std::runtime_error("x")), "Error");
}

}  // namespace
}  // namespace tovra
