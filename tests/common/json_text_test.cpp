// The JSON text forms the system writes.
#include <gtest/gtest.h>

#include <limits>

#include "common/api_error.h"
#include "common/json_text.h"

namespace tovra {
namespace {

// Fixes the exact text json_text writes in each style, byte for byte. Most tests build or parse a
// small value and compare the output with a literal, covering separators, key order, escapes and
// number forms. The non-finite test instead expects a Failure, whichever style is asked for. Since
// whole strings are compared, even a changed space after a colon or comma fails here.
TEST(JsonText, SeparatorsAndKeyOrder) {
  Json v = Json::parse(R"({"b": 1, "a": [1, 2.0, "x"], "c": {"z": null, "y": true}})");
  EXPECT_EQ(json_text(v), R"({"b": 1, "a": [1, 2.0, "x"], "c": {"z": null, "y": true}})");
  // Sorting reaches nested objects, so "y" moves before "z" inside "c", while the array keeps its
  // order.
  EXPECT_EQ(json_text(v, JsonStyle::Sorted), R"({"a": [1, 2.0, "x"], "b": 1, "c": {"y": true, "z": null}})");
  EXPECT_EQ(json_text(Json{{"ok", false}}, JsonStyle::Compact), R"({"ok":false})");
  EXPECT_EQ(json_text(Json{{"ok", false}}, JsonStyle::Compact).size(), 12u);
}

TEST(JsonText, NonAsciiKeptOrEscaped) {
  Json v = {{"footer", "Təşəkkür edirik! ₼ 😀"}};
  EXPECT_EQ(json_text(v), "{\"footer\": \"Təşəkkür edirik! ₼ 😀\"}");
  EXPECT_EQ(json_text(v, JsonStyle::Ascii),
            R"({"footer": "T\u0259\u015f\u0259kk\u00fcr edirik! \u20bc \ud83d\ude00"})");
}

TEST(JsonText, EscapesControlsQuotesAndBackslash) {
  Json v = std::string("a\"b\\c\n\r\t\b\f\x01\x1f\x7f/");
  EXPECT_EQ(json_text(v), "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\x7f/\"");
  // Only this style escapes 0x7f; the default style above writes that byte raw. Neither escapes
  // the slash.
  EXPECT_EQ(json_text(v, JsonStyle::Ascii), "\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\\u007f/\"");
}

TEST(JsonText, Numbers) {
  Json v = Json::array({12.0, 0.1, 1e16, 0.00001, -3, 18446744073709551615ULL, 1e15});
  // The exponent form starts at 1e16, while 1e15 is still written out in digits with ".0" to show
  // it is a floating point number.
  EXPECT_EQ(json_text(v), "[12.0, 0.1, 1e+16, 1e-05, -3, 18446744073709551615, 1000000000000000.0]");
}

TEST(JsonText, ANonFiniteNumberFailsInsteadOfWritingTextNoParserTakes) {
  for (double x : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                   std::numeric_limits<double>::quiet_NaN()}) {
    for (JsonStyle style : {JsonStyle::Keep, JsonStyle::Ascii, JsonStyle::Sorted, JsonStyle::Compact}) {
      try {
        json_text(Json{{"ok", true}, {"t", Json::array({1.5, x})}}, style);
        // Reached only when json_text returns instead of throwing.
        ADD_FAILURE() << x << " was written";
      } catch (const Failure& e) {
        EXPECT_EQ(e.kind(), FailureKind::value);
        EXPECT_STREQ(e.what(), "a number that is not finite has no JSON form");
      }
    }
  }
}

TEST(JsonText, SortsByCodePoint) {
  Json v = Json::parse(R"({"ə": 1, "z": 2, "A": 3, "é": 4})");
  EXPECT_EQ(json_text(v, JsonStyle::Sorted), R"({"A": 3, "z": 2, "é": 4, "ə": 1})");
}

}  // namespace
}  // namespace tovra
