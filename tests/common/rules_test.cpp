// The shared rules: text, numbers, rounding, phones, hashes, text forms.
#include <gtest/gtest.h>

#include <cmath>

#include "common/api_error.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/numbers.h"
#include "common/paths.h"
#include "common/phone.h"
#include "common/text.h"
#include "platform/env.h"
#include "tests/support/fixture.h"

namespace tovra {
namespace {

// Table-driven checks of the shared rules that turn loose request values into stored ones, and of
// the helpers around them: rounding, hashing, the clock and the data folder. Most tests list
// inputs beside the expected result and run one function over the table, printing the input when a
// row fails. Unreadable input is part of the contract: money and quantities fall back to 0, phones
// to an empty text, and whole numbers to nullopt. The clock and data folder tests change
// process-wide state and put it back at their end.
Json J(const char* text) { return Json::parse(text); }

// The rows also fix the order of the steps: runs of whitespace, Unicode spaces included, shrink to
// one space, the ends are trimmed, and only then is the text cut. That is why "abc def" cut at 4
// keeps its trailing space.
TEST(TextRule, CleansRequestTexts) {
  struct Case {
    Json in;
    size_t mx;
    std::string out;
  } cases[] = {
      {nullptr, 80, ""},
      {" \t two\n\r  words \x0b", 80, "two words"},
      {"a\xC2\xA0" "b", 80, "a b"},                   // no-break space
      {"a\xE3\x80\x80" "b\xE2\x80\xAF", 80, "a b"},    // ideographic space, narrow no-break
      {"a\x1c" "b", 80, "a b"},                        // file separator counts as space
      {"a\xE2\x80\x8B" "b", 80, "a\xE2\x80\x8B" "b"},  // zero-width space does not
      {12, 80, "12"},
      {12.0, 80, "12.0"},
      {std::string(81, 'x'), 80, std::string(80, 'x')},
      {"abc def", 4, "abc "},                          // the cut comes last
      {"şəkər çay", 3, "şək"},                         // code points, not bytes
      {-7, 80, "-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(s(c.in, c.mx), c.out) << c.in.dump();
}

TEST(TextForm, FloatsInShortestRoundTripForm) {
  struct Case {
    double d;
    const char* out;
  } cases[] = {
      {12.0, "12.0"},        {0.1, "0.1"},          {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},                 {0.00001, "1e-05"},
      {0.0001, "0.0001"},    {-0.0, "-0.0"},        {1.5e300, "1.5e+300"},
      {123456789.123, "123456789.123"},             {9999999999999998.0, "9999999999999998.0"},
      {5e-324, "5e-324"},    {-2.5, "-2.5"},        {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.d), c.out);
  EXPECT_EQ(text_form(Json(-12)), "-12");
  EXPECT_EQ(text_form(Json("x y")), "x y");
}

// Rounding looks at the value the double really holds. 0.125 is held exactly, so it is a true tie
// and goes to the even 0.12; 0.375 ties as well and goes to 0.38. 2.675 is held slightly below its
// decimal form and gives 2.67, while 10.005 is held slightly above and gives 10.01.
TEST(Rounding, ExactBinaryValueTiesToEven) {
  struct Case {
    double in;
    int n;
    double out;
  } cases[] = {
      {0.125, 2, 0.12}, {0.375, 2, 0.38}, {2.675, 2, 2.67}, {10.005, 2, 10.01},
      {2.0625, 3, 2.062}, {0.0005, 3, 0.001}, {1.2349999, 3, 1.235}, {-1.5, 0, -2},
      {2.5, 0, 2}, {1e20, 2, 1e20},
  };
  for (const auto& c : cases) EXPECT_EQ(round_dec(c.in, c.n), c.out) << c.in;
}

// A comma is read as the decimal point, so "12,5" is 12.5, but "1.234,5" then has two points and
// gives 0. Negative, non-finite and overflowing amounts also give 0, and so do booleans, which are
// not taken as 1 or 0 here.
TEST(Money, NeverNegativeTwoDecimals) {
  struct Case {
    Json in;
    double out;
  } cases[] = {
      {"12,5", 12.5}, {"-3", 0}, {"abc", 0}, {"", 0}, {nullptr, 0}, {true, 0},
      {"1.234,5", 0}, {"0.125", 0.12}, {"2.675", 2.67}, {"10.005", 10.01}, {"inf", 0},
      {"nan", 0}, {"1e400", 0}, {" 7 ", 7}, {"+4.5", 4.5}, {"1e2", 100}, {".5", 0.5},
      {"5.", 5}, {"1_000", 0}, {J("[1]"), 0}, {J("{}"), 0}, {3, 3}, {2.675, 2.67},
      {"0x10", 0}, {"1e-400", 0}, {"\xC2\xA0" "8", 8},
  };
  for (const auto& c : cases) {
    double got = money(c.in);
    EXPECT_EQ(got, c.out) << c.in.dump();
    // -0.0 compares equal to 0, so the check above would let a negative zero through; only the
    // sign bit tells them apart.
    EXPECT_FALSE(std::signbit(got)) << c.in.dump();
  }
}

// Unlike money, a quantity keeps its sign and a third decimal: "-1,5" stays -1.5, and the tie
// 2.0625 goes to the even 2.062.
TEST(Quantity, ThreeDecimalsSignKept) {
  struct Case {
    Json in;
    double out;
  } cases[] = {
      {"-1,5", -1.5}, {"2.0625", 2.062}, {"0.0005", 0.001}, {"x", 0}, {"-inf", 0}, {7, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(qty(c.in), c.out) << c.in.dump();
}

// A JSON number loses its fraction toward zero, so -7.9 gives -7, but a text has to be a whole
// number already: "1.0" is unreadable. Values outside 64 bits give nullopt rather than a clamped
// number.
TEST(WholeNumber, ReadsOrReportsUnreadable) {
  struct Case {
    Json in;
    std::optional<std::int64_t> out;
  } cases[] = {
      {7, 7}, {-7.9, -7}, {7.9, 7}, {true, 1}, {false, 0}, {" 12 ", 12}, {"-3", -3},
      {"+3", 3}, {"1.0", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
      {nullptr, std::nullopt}, {J("[1]"), std::nullopt}, {"99999999999999999999", std::nullopt},
      {1e300, std::nullopt}, {"- 3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_number(c.in), c.out) << c.in.dump();
}

// Texts are judged by being empty or not, never by what they say, so "0" and "false" count as
// true. An array or object with one member is true even if that member is 0.
TEST(TruthRule, FalseLikeValues) {
  for (const char* f : {"false", "null", "0", "0.0", "\"\"", "[]", "{}"}) EXPECT_FALSE(truthy(J(f))) << f;
  for (const char* t : {"true", "1", "-1", "0.5", "\"0\"", "\"false\"", "[0]", "{\"a\":0}"})
    EXPECT_TRUE(truthy(J(t))) << t;
}

// The digit count decides the reading. Ten digits with a leading 0 lose it and gain 994; nine
// digits gain 994 as they are, so "012345678" keeps its 0. Twelve digits pass only if they begin
// with 994, and other forms give an empty text.
TEST(Phone, NormalisesToStoredForm) {
  struct Case {
    Json in;
    const char* out;
  } cases[] = {
      {"050 123 45 67", "994501234567"}, {"+994 (50) 123-45-67", "994501234567"},
      {"501234567", "994501234567"},     {"012345678", "994012345678"},
      {"5012345678", ""},                {"00994501234567", ""},
      {nullptr, ""},                     {false, ""},
      {0, ""},                           {"", ""},
      {501234567, "994501234567"},       {"994501234567", "994501234567"},
      {"995501234567", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_norm(c.in), c.out) << c.in.dump();
}

TEST(Phone, DisplayForm) {
  EXPECT_EQ(phone_show("994501234567"), "050 123 45 67");
  EXPECT_EQ(phone_show(""), "");
  EXPECT_EQ(phone_show("99450123456"), "99450123456");
  // Only the length is checked: twelve characters of any sort lose the first three and gain a 0,
  // and other lengths come back unchanged.
  EXPECT_EQ(phone_show("abcdefghijkl"), "0de fgh ij kl");
}

TEST(Hashes, PinHashIsPrefixedSha256) {
  std::string h = pin_hash("0011223344556677", "1234");
  EXPECT_EQ(h, sha256_hex(std::string(PIN_PREFIX) + "0011223344556677:1234"));
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h, pin_hash("0011223344556677", "1234"));
  EXPECT_NE(h, pin_hash("0011223344556678", "1234"));
  // A known digest, so the hashing itself cannot drift.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Hashes, PasswordHashAndCheck) {
  std::string a = pass_hash("sirr123", "00112233aabbccdd");
  // 16 salt characters, the "$" and 64 hex digits for 32 bytes make 81.
  ASSERT_EQ(a.size(), 81u);
  EXPECT_EQ(a.substr(0, 17), "00112233aabbccdd$");
  // PBKDF2-HMAC-SHA256, salt = the 16 salt characters, 120,000 rounds, 32 bytes.
  EXPECT_EQ(a, pass_hash("sirr123", "00112233aabbccdd"));
  // Without a salt argument each call draws a new one, so equal passwords are stored differently
  // and pass_ok has to take the salt from the stored text.
  std::string b = pass_hash("sirr123"), c = pass_hash("sirr123");
  EXPECT_NE(b, c);
  EXPECT_EQ(b.size(), 81u);
  EXPECT_TRUE(pass_ok("sirr123", b));
  EXPECT_TRUE(pass_ok("sirr123", c));
  EXPECT_FALSE(pass_ok("sirr124", b));
  EXPECT_FALSE(pass_ok("sirr123", ""));
  EXPECT_FALSE(pass_ok("sirr123", b.substr(17)));        // no "$"
  EXPECT_FALSE(pass_ok("sirr123", "$" + b.substr(17)));  // empty salt part
}

// One table for every platform's hashing (OpenSSL on Linux, CNG on Windows): the same
// inputs must give these bytes everywhere, or a shop moved between builds could not log in.
TEST(Hashes, KnownAnswersOnEveryPlatform) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case sha[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : sha) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size() << " bytes";

  struct Pass {
    const char* pw;
    const char* salt;
    const char* stored;
  };
  const Pass pass[] = {
      {"sirr123", "00112233aabbccdd",
       "00112233aabbccdd$722f80b690563ea561b499b0ee02b7f913f2620ba15075f584a6d1227f455fe0"},
      {"\xc5\x9fifr\xc9\x99", "0123456789abcdef",  // "şifrə" in UTF-8
       "0123456789abcdef$54530d4f22d774822de51a78b67e0912c22c381e6004858fbe9b1c5efbefa129"},
  };
  for (const Pass& p : pass) {
    EXPECT_EQ(pass_hash(p.pw, p.salt), p.stored);
    EXPECT_TRUE(pass_ok(p.pw, p.stored));
  }
  // The prefix is part of the hashed text, so a build with another prefix gives another digest and
  // this fixed answer would not apply.
  if (std::string(PIN_PREFIX) == "vT0r@") {  // the build's default prefix
    EXPECT_EQ(pin_hash("0011223344556677", "1234"),
              "8b1a1583279a0b58ddb0b6bc970ec46c36a2357cfbd8e06edc2e0472785216b1");
  }
}

TEST(Hashes, RandomHexIsFreshAndLowerCase) {
  std::string a = random_hex(8), b = random_hex(8);
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ApiErrorType, DefaultsAndExtras) {
  ApiError e("Səhv");
  EXPECT_EQ(e.code, 400);
  EXPECT_TRUE(e.extra.empty());
  EXPECT_TRUE(e.attempt.empty());
  EXPECT_STREQ(e.what(), "Səhv");
  ApiError r("x", 401, Json{{"relogin", true}, {"b", 2}});
  // The extra members keep the order they were given in: "relogin" stays ahead of "b".
  EXPECT_EQ(r.extra.dump(), R"({"relogin":true,"b":2})");
}

TEST(Clock, NowDropsFractions) {
  // With .6 of a second on the clock, rounding would already show :08. Dropping the fraction shows
  // :07, and only the further 0.5, making 8.1, reaches :08.
  auto c = std::make_shared<ManualClock>(testing::local_epoch("2026-03-01 09:03:07") + 0.6);
  set_clock(c);
  EXPECT_EQ(now(), "2026-03-01 09:03:07");
  c->advance(0.5);
  EXPECT_EQ(now(), "2026-03-01 09:03:08");
  set_clock(nullptr);
}

TEST(Clock, TimeTextShiftsAndParses) {
  EXPECT_EQ(shift_time_text("2025-03-10 09:00:00", 180LL * 86400).value(), "2025-09-06 09:00:00");
  EXPECT_EQ(shift_time_text("2024-02-28 23:00:00", 3600).value(), "2024-02-29 00:00:00");
  // One second before year 1 or after year 9999 has no form with a four-digit year, so the shift
  // gives nullopt instead of a wrapped or longer text.
  EXPECT_EQ(shift_time_text("0001-01-01 00:00:00", -1), std::nullopt);
  EXPECT_EQ(shift_time_text("9999-12-31 23:59:59", 1), std::nullopt);
  EXPECT_FALSE(parse_time_text("2025-02-29 10:00:00"));
  EXPECT_FALSE(parse_time_text("2025-03-10T10:00:00"));
  EXPECT_TRUE(parse_time_text("2024-02-29 10:00:00"));
}

TEST(DataDir, EnvironmentNamesTheFolder) {
  testing::TempDir tmp;
  // Neither "a" nor "b" is made by the test, so data_dir has to create the missing parent along
  // with the folder itself.
  std::string want = (tmp.path() / "a" / "b").string();
  tovra::platform::set_env("QX_TOVRA_DIR", want);
  EXPECT_EQ(data_dir(), want);
  EXPECT_TRUE(std::filesystem::is_directory(want));
  // The variable belongs to the whole process; left set, it would send later tests to this
  // temporary folder.
  tovra::platform::unset_env("QX_TOVRA_DIR");
}

}  // namespace
}  // namespace tovra
