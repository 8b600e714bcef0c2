#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64.h"

namespace tovra {
namespace {

using namespace std::string_literals;

struct Case {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;  // nullopt: refused
};

TEST(Base64, DecodesStrictlyAndRefusesEveryViolation) {
  const Case cases[] = {
      {"empty text is no bytes", "", ""s},
      {"one byte, two pads", "QQ==", "A"s},
      {"two bytes, one pad", "QUI=", "AB"s},
      {"three bytes, no pad", "QUJD", "ABC"s},
      {"both extra letters", "+/+/", "\xfb\xff\xbf"s},
      {"zero bytes and high bytes", "AP8A/w==", "\x00\xff\x00\xff"s},
      {"missing final pad", "QUI", std::nullopt},
      {"missing both pads", "QQ", std::nullopt},
      {"length not a multiple of four", "QUJDR", std::nullopt},
      {"three pads", "Q===", std::nullopt},
      {"only pads", "====", std::nullopt},
      {"pad in the middle", "QQ==QUJD", std::nullopt},
      {"pad inside a quad", "QU=D", std::nullopt},
      {"data after the pad", "QUI=QQ==", std::nullopt},
      {"blank inside", "QUJD QUJD", std::nullopt},
      {"blank at the end", "QUJD    ", std::nullopt},
      {"line break inside", "QUJD\nQUJD", std::nullopt},
      {"CR LF at the end", "QUJDQU\r\n", std::nullopt},
      {"tab", "QU\tD", std::nullopt},
      {"URL-safe minus", "QU-D", std::nullopt},
      {"URL-safe underscore", "QU_D", std::nullopt},
      {"outside the alphabet", "QU*D", std::nullopt},
      {"NUL byte", "QU\0D"s, std::nullopt},
      {"non-ASCII letter", "QUJç", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.name;
  }
}

TEST(Base64, EncodingReadsBackForEveryLengthAndByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  for (size_t n = 0; n <= all.size(); ++n) {
    std::string part = all.substr(all.size() - n);
    std::string text = base64_encode(part);
    ASSERT_EQ(text.size() % 4, 0u);
    ASSERT_EQ(base64_decode_strict(text), part) << n;
  }
  EXPECT_EQ(base64_encode("Velmora çek"), "VmVsbW9yYSDDp2Vr");
}

}  // namespace
}  // namespace tovra
