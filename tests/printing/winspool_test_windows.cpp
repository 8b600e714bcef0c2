// The winspool spooler itself, as Windows (here Wine) offers it: a PC with no printer;
// and over a pretend printer in place of winspool.drv's calls, what Wine cannot show: a
// WritePrinter that takes less than it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/api_error.h"
#include "common/base64.h"
#include "platform/spooler.h"
#include "platform/spooler_winspool.h"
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

// One printer, "Kassa 1", whose WritePrinter takes `taken` bytes of what it is given
// (all of it when negative); the calls made are recorded in order.
struct PretendPrinter {
  static inline long taken = -1;
  static inline std::vector<std::string> calls;
  static inline HANDLE handle = reinterpret_cast<HANDLE>(0x4b);

  static BOOL WINAPI open(LPWSTR name, LPHANDLE h, LPPRINTER_DEFAULTSW) {
    calls.push_back("open");
    if (std::wstring(name) != L"Kassa 1") {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
    *h = handle;
    return TRUE;
  }
  static DWORD WINAPI start_doc(HANDLE, DWORD, LPBYTE) {
    calls.push_back("start_doc");
    return 7;
  }
  static BOOL WINAPI start_page(HANDLE) {
    calls.push_back("start_page");
    return TRUE;
  }
  static BOOL WINAPI write(HANDLE, LPVOID, DWORD n, LPDWORD written) {
    calls.push_back("write " + std::to_string(n));
    *written = taken < 0 ? n : static_cast<DWORD>(taken);
    return TRUE;
  }
  static BOOL WINAPI end_page(HANDLE) {
    calls.push_back("end_page");
    return TRUE;
  }
  static BOOL WINAPI end_doc(HANDLE) {
    calls.push_back("end_doc");
    return TRUE;
  }
  static BOOL WINAPI close(HANDLE h) {
    calls.push_back(h == handle ? "close" : "close of another handle");
    return TRUE;
  }

  static const platform::WinspoolCalls& table() {
    static const platform::WinspoolCalls t = [] {
      platform::WinspoolCalls c = platform::system_winspool();  // listing: the system's
      c.open_printer = open;
      c.start_doc_printer = start_doc;
      c.start_page_printer = start_page;
      c.write_printer = write;
      c.end_page_printer = end_page;
      c.end_doc_printer = end_doc;
      c.close_printer = close;
      return c;
    }();
    return t;
  }
};

class PretendPrinterTest : public WinspoolTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    PretendPrinter::taken = -1;
    PretendPrinter::calls.clear();
    store(StoreDeps{platform::make_winspool_spooler(PretendPrinter::table()), nullptr});
  }
  const std::string receipt = "\x1b@Cay 1.50\n";
};

TEST_F(PretendPrinterTest, AWholeWriteIsAPrintedJob) {
  Json r = store().print_raw({{"data", base64_encode(receipt)}, {"printer", "Kassa 1"}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["printer"], "Kassa 1");
  EXPECT_EQ(PretendPrinter::calls, (std::vector<std::string>{"open", "start_doc", "start_page",
                                                             "write " + std::to_string(receipt.size()), "end_page",
                                                             "end_doc", "close"}));
}

TEST_F(PretendPrinterTest, AShortWriteFailsNamingThePrinterAndStillEndsTheJob) {
  for (long taken : {0L, 1L, static_cast<long>(receipt.size()) - 1}) {
    PretendPrinter::taken = taken;
    PretendPrinter::calls.clear();
    std::string msg = refusal({{"data", base64_encode(receipt)}, {"printer", "Kassa 1"}});
    EXPECT_EQ(msg, "\"Kassa 1\" printerinə yazılmadı: WritePrinter wrote " + std::to_string(taken) + " of " +
                       std::to_string(receipt.size()) + " bytes");
    // The page is left unended (the failed step's rest); the document and the printer are closed.
    EXPECT_EQ(PretendPrinter::calls, (std::vector<std::string>{"open", "start_doc", "start_page",
                                                               "write " + std::to_string(receipt.size()),
                                                               "end_doc", "close"}));
  }
}

}  // namespace
}  // namespace tovra::testing
