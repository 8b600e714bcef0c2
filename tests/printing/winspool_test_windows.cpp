// The winspool spooler itself, as Windows (here Wine) offers it: a PC with no printer.
#include <gtest/gtest.h>

#include <string>

#include "platform/spooler.h"
#include "store/base64.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

class WinspoolTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    store(StoreDeps{platform::make_default_spooler(), nullptr});
  }

  std::string refusal(const Json& req) {
    try {
      store().print_raw(req);
      return "";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, 400);
      return e.what();
    }
  }
};

TEST_F(WinspoolTest, ListingWithoutPrintersAnswersEmpty) {
  Json r = store().printers();
  EXPECT_EQ(r["ok"], true);
  EXPECT_TRUE(r["printers"].is_array());
  EXPECT_EQ(r["printers"].size(), 0u) << r.dump();
  EXPECT_EQ(r["default"], "");
  EXPECT_EQ(r["chosen"], "");
}

TEST_F(WinspoolTest, NoNameAndNoDefaultPrinterFailsWithTwoQuotes) {
  std::string msg = refusal({{"data", base64_encode("\x1b@hello\n")}});
  EXPECT_EQ(msg.rfind("\"\" printerinə yazılmadı: GetDefaultPrinter failed (", 0), 0u) << msg;
}

TEST_F(WinspoolTest, UnknownPrinterFailsInOpenPrinter) {
  std::string msg = refusal({{"data", base64_encode("\x1b@hello\n")}, {"printer", "Yox  Printer"}});
  EXPECT_EQ(msg.rfind("\"Yox Printer\" printerinə yazılmadı: OpenPrinter failed (", 0), 0u) << msg;
}

TEST_F(WinspoolTest, TheComponentIsTheSpoolerLibrary) {
  EXPECT_EQ(platform::make_default_spooler()->component(), "winspool");
}

}  // namespace
}  // namespace tovra::testing
