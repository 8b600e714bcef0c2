// The JSON reader builds exactly the library's value (order, repeated keys, numbers) and
// refuses what no caller may take: a byte-order mark, broken UTF-8, too deep a nesting.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_read.h"
#include "common/json_text.h"
#include "common/key_index.h"
#include "tests/support/colliding_keys.h"

namespace tovra {
namespace {

// The library's own reading, the one the reader must match value for value and order
// for order.
Json library_value(const std::string& text) { return Json::parse(text); }

std::string nested(int depth, char open, char close, const std::string& inner = "") {
  return std::string(depth, open) + inner + std::string(depth, close);
}

// `n` keys "k0".."k{n-1}" with their numbers, then the keys of `repeat` again with
// other values.
std::string many_keys(int n, std::initializer_list<int> repeat) {
  std::string s = "{";
  for (int i = 0; i < n; ++i) s += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  for (int r : repeat) s += "\"k" + std::to_string(r) + "\": \"again " + std::to_string(r) + "\", ";
  s += "\"end\": true}";
  return s;
}

TEST(JsonRead, BuildsTheLibrarysValueForEveryShape) {
  const std::string cases[] = {
      R"({})",
      R"([])",
      R"(0)",
      R"("text")",
      R"(null)",
      R"({"a": 1, "b": [1, 2, {"c": null}], "d": {"e": {"f": "g"}}})",
      // a repeated key keeps its first place and takes the last value, nested ones too
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"a": {"x": 1, "y": 2}, "b": 0, "a": {"y": 5}})",
      R"({"a": [1, 2], "a": {"z": [3]}, "a": "last"})",
      R"([{"k": 1, "k": 2}, {"k": 3}, {"k": 4, "j": 5, "k": 6}])",
      // numbers keep their kind: signed, unsigned, floating point
      R"([-1, 18446744073709551615, -9223372036854775808, 0.1, 1e5, -0.0, 1E-7, 12.50])",
      // strings with escapes and non-ASCII letters
      R"({"ad": "Şəkər \"qara\" \\ \u00e7\n", "\u0259": "\ud83d\ude00"})",
      // objects large enough to be indexed, with repeats on both sides of the index
      many_keys(7, {0, 6}),
      many_keys(8, {0, 7}),
      many_keys(9, {3}),
      many_keys(300, {0, 1, 150, 299, 0}),
      "[" + many_keys(20, {2}) + ", " + many_keys(40, {39, 0}) + "]",
      R"({"k0": 1, "k1": 2, "k2": 3, "k3": 4, "k4": 5, "k5": 6, "k6": 7, "k7": 8, "k2": {"k2": 9, "k2": 10}})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    auto v = read_json(text);
    ASSERT_TRUE(v.has_value());
    Json expected = library_value(text);
    EXPECT_EQ(*v, expected);
    // Equality of objects compares members in order; the text form shows kinds too.
    EXPECT_EQ(json_text(*v, JsonStyle::Keep), json_text(expected, JsonStyle::Keep));
    EXPECT_EQ(v->dump(), expected.dump());
  }
}

TEST(JsonRead, RefusesWhatIsNotUtf8JsonOrBeginsWithAByteOrderMark) {
  const std::string cases[] = {
      "",
      "{",
      R"({"a": 1,})",
      R"({"a" 1})",
      R"([1, 2] 3)",
      R"({"a": 1} {"b": 2})",
      "\xEF\xBB\xBF{}",
      "{\"a\": \"\xC3\x28\"}",     // a broken two-byte sequence
      "{\"a\": \"\xED\xA0\x80\"}",  // an encoded surrogate
      "{\"a\": 1e400}",             // no double holds it
      "[1, 2, NaN]",
      "{\"a\": \"tab\there\"}",  // control character inside a string
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_json(text).has_value());
  }
}

TEST(JsonRead, NestingIsBoundedAtTheGivenDepth) {
  // 512 levels pass, 513 do not, for arrays, objects and a mix of both.
  EXPECT_TRUE(read_json(nested(512, '[', ']')).has_value());
  EXPECT_FALSE(read_json(nested(513, '[', ']')).has_value());
  std::string objects = "1";
  for (int i = 0; i < 512; ++i) objects = "{\"a\": " + objects + "}";
  EXPECT_TRUE(read_json(objects).has_value());
  EXPECT_FALSE(read_json("[" + objects + "]").has_value());
  EXPECT_TRUE(read_json(nested(3, '[', ']'), 3).has_value());
  EXPECT_FALSE(read_json("[[{\"a\": []}]]", 3).has_value());
  // Depth counts open containers, not how many there are: wide but shallow passes.
  std::string wide = "[";
  for (int i = 0; i < 5000; ++i) wide += std::string(i ? ", " : "") + "[[1]]";
  wide += "]";
  EXPECT_TRUE(read_json(wide, 3).has_value());
}

TEST(JsonRead, AReplyNestedFarTooDeepIsRefusedNotACrash) {
  // Read without a bound, 50,000 levels would be built, and every copy or write of the
  // value afterwards would recurse that deep.
  EXPECT_FALSE(read_json(nested(50000, '[', ']')).has_value());
  std::string objects;
  for (int i = 0; i < 50000; ++i) objects += "{\"a\": ";
  objects += "1" + std::string(50000, '}');
  EXPECT_FALSE(read_json(objects).has_value());
  // Unclosed, so the parser would only learn of the fault at the end.
  EXPECT_FALSE(read_json(std::string(200000, '[')).has_value());
}

TEST(JsonRead, ObjectsOfManyKeysKeepOrderAndLastValues) {
  // 100,000 keys, every tenth sent twice: first place, last value, nothing lost.
  std::string text = "{";
  const int n = 100000;
  for (int i = 0; i < n; ++i) text += "\"" + std::to_string(i) + "\": " + std::to_string(i) + ",";
  for (int i = 0; i < n; i += 10) text += "\"" + std::to_string(i) + "\": -1,";
  text += "\"last\": 0}";
  auto v = read_json(text);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->size(), static_cast<size_t>(n + 1));
  int i = 0;
  for (auto it = v->begin(); it != v->end() && i < n; ++it, ++i) {
    ASSERT_EQ(it.key(), std::to_string(i));
    ASSERT_EQ(it.value().get<int>(), i % 10 == 0 ? -1 : i);
  }
  EXPECT_EQ(v->back(), 0);
}

// The keys of the fixture really share one std::hash value: without that the tests below
// would prove nothing.
TEST(KeyIndex, TheFixtureKeysCollideUnderStdHash) {
  std::vector<std::string> keys = testing::colliding_keys(4096);
  std::set<std::string> distinct(keys.begin(), keys.end());
  EXPECT_EQ(distinct.size(), keys.size());
  std::set<size_t> fixed;
  for (const std::string& k : keys) fixed.insert(std::hash<std::string_view>{}(k));
  EXPECT_EQ(fixed.size(), 1u);
}

// An index of keys of one std::hash value reads a key only to confirm a match: 4,096
// such keys inserted and then looked up again read 4,096 keys in all. Indexed by
// std::hash, every insert would read all keys before it (8.4 million reads).
TEST(KeyIndex, KeysOfOneFixedHashValueAreNotComparedWithEachOther) {
  std::vector<std::string> keys = testing::colliding_keys(4096);
  size_t reads = 0;
  auto key_at = [&](size_t i) {
    ++reads;
    return std::string_view(keys[i]);
  };
  KeyIndex<decltype(key_at)> index(key_at, 8);  // the first 8, as the reader starts it
  for (size_t i = 8; i < keys.size(); ++i) ASSERT_EQ(index.insert(keys[i], i), i);
  EXPECT_LE(reads, 8u) << "reads while inserting distinct keys";
  reads = 0;
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(index.insert(keys[i], keys.size()), i);
  EXPECT_LE(reads, keys.size() + 8);
  // A key that is not there takes the position offered, where the caller appends it.
  EXPECT_EQ(index.insert("absent", keys.size()), keys.size());
  keys.push_back("absent");
  EXPECT_EQ(index.insert("absent", keys.size()), keys.size() - 1);
}

TEST(KeyIndex, SipHashGivesTheReferenceValues) {
  // The reference key 00 01 … 0f and messages 00 01 … (n - 1) bytes long.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string message;
  for (int i = 0; i < 64; ++i) message += static_cast<char>(i);
  struct Case {
    size_t length;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},  {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL},  {15, 0xa129ca6149be45e5ULL}, {16, 0x3f2acc7f57c29bdbULL},
      {63, 0x958a324ceb064572ULL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(siphash24(k0, k1, std::string_view(message).substr(0, c.length)), c.hash) << c.length;
  // The process's own key is drawn at random: the reference key is not it.
  EXPECT_NE(key_hash(""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(key_hash("k"), key_hash(std::string("k")));
}

TEST(JsonRead, ObjectsOfCollidingKeysBuildTheLibrarysValue) {
  std::vector<std::string> keys = testing::colliding_keys(1500, 12);
  std::string text = "{";
  for (size_t i = 0; i < keys.size(); ++i) text += Json(keys[i]).dump() + ": " + std::to_string(i) + ", ";
  for (size_t i = 0; i < keys.size(); i += 7) text += Json(keys[i]).dump() + ": \"again\", ";
  text += "\"end\": [" + std::string("{\"a\": 1}") + "]}";
  auto v = read_json(text);
  ASSERT_TRUE(v.has_value());
  Json expected = library_value(text);
  EXPECT_EQ(v->size(), keys.size() + 1);
  EXPECT_EQ(json_text(*v, JsonStyle::Keep), json_text(expected, JsonStyle::Keep));
}

// Laying one object over another gives what member-by-member assignment gives.
TEST(LayOver, GivesWhatAssigningMemberByMemberGives) {
  struct Case {
    const char* base;
    const char* over;
    std::initializer_list<std::string_view> skipped;
  };
  const Case cases[] = {
      {R"({})", R"({})", {}},
      {R"({"a": 1, "b": 2})", R"({})", {}},
      {R"({})", R"({"x": 1, "y": [2]})", {}},
      {R"({"a": 1, "b": 2, "c": 3})", R"({"c": "C", "d": 4, "a": {"n": null}})", {}},
      {R"({"a": 1, "b": 2})", R"({"qr": 1, "b": 3, "email": "e", "z": 0})", {"qr", "email"}},
      {R"({"a": 1})", R"({"qr": 1})", {"qr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " under " + c.over);
    Json expected = Json::parse(c.base), over = Json::parse(c.over);
    for (auto& el : over.items())
      if (std::find(c.skipped.begin(), c.skipped.end(), el.key()) == c.skipped.end())
        expected[el.key()] = el.value();
    Json got = Json::parse(c.base);
    lay_over(got, over, c.skipped);
    EXPECT_EQ(json_text(got, JsonStyle::Keep), json_text(expected, JsonStyle::Keep));
  }
  // Large on both sides, half the keys shared: the shared ones keep their place.
  Json base = Json::object(), over = Json::object();
  for (int i = 0; i < 3000; ++i) base["b" + std::to_string(i)] = i;
  for (int i = 0; i < 3000; i += 2) over["b" + std::to_string(i) + (i % 4 ? "" : "-new")] = -i;
  Json expected = base;
  for (auto& el : over.items()) expected[el.key()] = el.value();
  lay_over(base, over);
  EXPECT_EQ(base.dump(), expected.dump());
}

}  // namespace
}  // namespace tovra
