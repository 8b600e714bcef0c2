// The test receipt through the headless harness's control channel.
#include <gtest/gtest.h>

#include "bench/till_client.h"
#include "common/base64.h"
#include "store/store.h"
#include "tests/printing/raster_picture.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

class HarnessReceiptTest : public ::testing::Test {
 protected:
  Json ask(Json req) {
    req["id"] = ++next_id;
    Json a = serve.request(req);
    EXPECT_EQ(a["id"], next_id) << a.dump();
    return a;
  }
  // The picture of a receipt without the date line's rows, which follow the clock.
  static Bitmap undated(const std::string& bytes) {
    Bitmap b = parse_raster_stream(bytes).picture;
    for (int y = 136; y < 172 && y < b.height; ++y)
      for (int x = 0; x < b.width; ++x) b.ink[static_cast<size_t>(y) * b.width + x] = 0;
    return b;
  }

  TempDir dir;
  till::ServeProcess serve{TOVRA_SERVE_BIN, (dir.path() / "data").string(), {"--control"}};
  int next_id = 0;
};

TEST_F(HarnessReceiptTest, AnswersTheReceiptBytesInBase64) {
  serve.start();
  struct Case {
    Json req;
    int width;
    std::string title;
  } cases[] = {
      {Json{{"do", "test_receipt"}, {"width", 576}, {"title", "Dadlı Dönər"}}, 576, "Dadlı Dönər"},
      {Json{{"do", "test_receipt"}}, 576, "Velmora Tovra"},
      {Json{{"do", "test_receipt"}, {"width", "583"}, {"title", ""}}, 583, ""},
      {Json{{"do", "test_receipt"}, {"width", 384}}, 384, "Velmora Tovra"},
  };
  for (const Case& c : cases) {
    Json a = ask(c.req);
    ASSERT_EQ(a.size(), 3u) << a.dump();
    ASSERT_EQ(a["ok"], true) << a.dump();
    auto bytes = base64_decode_strict(a["result"].get<std::string>());
    ASSERT_TRUE(bytes) << "standard Base64";
    const std::string here = Store::test_receipt(c.width, c.title);
    EXPECT_EQ(bytes->size(), here.size()) << c.req.dump();
    Bitmap got = undated(*bytes), want = undated(here);
    EXPECT_EQ(got.width, want.width);
    EXPECT_TRUE(got.ink == want.ink) << c.req.dump();
  }
}

TEST_F(HarnessReceiptTest, AWidthThatIsNoWholeNumberIsRefused) {
  serve.start();
  for (Json w : {Json("abc"), Json(-8), Json::array()}) {
    Json a = ask(Json{{"do", "test_receipt"}, {"width", w}});
    EXPECT_EQ(a["ok"], false) << a.dump();
    EXPECT_EQ(a["api"], false);
    EXPECT_EQ(a["error"].get<std::string>().rfind("ValueError: width is not a whole number of dots: ", 0), 0u)
        << a.dump();
  }
}

}  // namespace
}  // namespace tovra::testing
