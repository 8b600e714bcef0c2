// Printing through a real CUPS scheduler to a receipt printer listening on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>

#include "common/api_error.h"
#include "common/base64.h"
#include "common/json_text.h"
#include "platform/spooler_cups.h"
#include "tests/printing/cupsd_sandbox.h"
#include "tests/printing/fake_spooler.h"
#include "tests/printing/print_shop.h"
#include "tests/printing/receipt_printer.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

using namespace std::chrono_literals;

// Bytes as the browser till sends them: initialise, text with Azerbaijani letters in
// UTF-8, every byte value once, feed and cut.
std::string receipt_bytes() {
  std::string b = "\x1b@Dadlı Döner — çek №17\n";
  for (int v = 0; v < 256; ++v) b.push_back(static_cast<char>(v));
  b += std::string("\n\n\n\x1dV\x00", 6);
  return b;
}

class CupsPrintTest : public WithCupsd<PrintShopTest> {
 protected:
  // A spooler that gives up on a job after 2 s, so that failures show quickly.
  static StoreDeps quick_cups() {
    platform::CupsOptions o;
    o.job_timeout = 2s;
    return with_spooler(platform::make_cups_spooler(o));
  }

  std::string refusal(const Json& req) {
    try {
      Json r = store().print_raw(req);
      return "printed: " + json_text(r);
    } catch (const ApiError& e) {
      return e.what();
    }
  }
};

TEST_F(CupsPrintTest, APrintRequestReachesTheReceiptPrinterUnchanged) {
  ReceiptPrinter printer;
  cupsd->add_raw_queue("Kassa", printer.device_uri());
  Store& st = store();  // the platform's own spooler
  make_shop();
  Headers session = device(login());

  const std::string bytes = receipt_bytes();
  auto [code, reply] = st.api({{"a", "print"}, {"data", base64_encode(bytes)}, {"printer", "Kassa"}}, session);
  EXPECT_EQ(code, 200);
  EXPECT_EQ(json_text(reply), R"({"ok": true, "printer": "Kassa"})");
  auto jobs = printer.jobs(1);
  ASSERT_EQ(jobs.size(), 1u) << cupsd->error_log();
  EXPECT_EQ(jobs[0], bytes);
  EXPECT_EQ(cupsd->active_jobs(), 0);
}

// A scheduler that keeps no job history forgets a job the moment it is done; that is
// a printed job, not a failure.
TEST_F(CupsPrintTest, ASchedulerWithoutJobHistoryStillReportsThePrintedJob) {
  cupsd = std::make_unique<CupsdSandbox>("PreserveJobHistory No\n");
  cupsd->start();
  ReceiptPrinter printer;
  cupsd->add_raw_queue("Kassa", printer.device_uri());
  reopen(quick_cups());
  EXPECT_EQ(json_text(store().print_raw({{"data", "QUJD"}, {"printer", "Kassa"}})),
            R"({"ok": true, "printer": "Kassa"})");
  EXPECT_EQ(printer.jobs(1), std::vector<std::string>{"ABC"});
}

TEST_F(CupsPrintTest, ListsQueuesInCupsOrderWithTheDefaultAndTheChoice) {
  ReceiptPrinter printer;
  for (const char* name : {"Zal", "Kassa", "Mətbəx"}) cupsd->add_raw_queue(name, printer.device_uri());
  store().set_meta("printer", "Zal");
  EXPECT_EQ(json_text(store().printers()),
            R"({"ok": true, "printers": ["Kassa", "Mətbəx", "Zal"], "default": "", "chosen": "Zal"})");
  cupsd->set_default("Mətbəx");
  EXPECT_EQ(json_text(store().printers()),
            R"({"ok": true, "printers": ["Kassa", "Mətbəx", "Zal"], "default": "Mətbəx", "chosen": "Zal"})");
}

TEST_F(CupsPrintTest, WithoutANameTheChoiceThenTheDefaultTakesTheJob) {
  ReceiptPrinter chosen, fallback;
  cupsd->add_raw_queue("Mətbəx", chosen.device_uri());
  cupsd->add_raw_queue("Kassa", fallback.device_uri());
  cupsd->set_default("Kassa");

  EXPECT_EQ(json_text(store().print_raw({{"data", base64_encode("default")}})),
            R"({"ok": true, "printer": "Kassa"})");
  store().set_meta("printer", "Mətbəx");
  EXPECT_EQ(json_text(store().print_raw({{"data", base64_encode("chosen")}, {"printer", "  "}})),
            R"({"ok": true, "printer": "Mətbəx"})");
  EXPECT_EQ(fallback.jobs(1), std::vector<std::string>{"default"});
  EXPECT_EQ(chosen.jobs(1), std::vector<std::string>{"chosen"});
}

TEST_F(CupsPrintTest, NoNameAndNoDefaultPrinterFailsWithEmptyQuotes) {
  std::string msg = refusal({{"data", "QQ=="}});
  EXPECT_EQ(msg.rfind("\"\" printerinə yazılmadı: ", 0), 0u) << msg;
}

TEST_F(CupsPrintTest, AnUnknownPrinterFailsAndLeavesNoJob) {
  ReceiptPrinter printer;
  cupsd->add_raw_queue("Kassa", printer.device_uri());
  std::string msg = refusal({{"data", "QQ=="}, {"printer", "Yoxdur"}});
  EXPECT_EQ(msg, "\"Yoxdur\" printerinə yazılmadı: The printer or class does not exist.");
  EXPECT_EQ(cupsd->active_jobs(), 0);
}

TEST_F(CupsPrintTest, AQueueThatRefusesJobsFailsWithTheSchedulersText) {
  ReceiptPrinter printer;
  cupsd->add_raw_queue("Kassa", printer.device_uri(), false);
  std::string msg = refusal({{"data", "QQ=="}, {"printer", "Kassa"}});
  EXPECT_EQ(msg.rfind("\"Kassa\" printerinə yazılmadı: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("not accepting jobs"), std::string::npos) << msg;
  EXPECT_EQ(cupsd->active_jobs(), 0);
}

// Two tills print at the same moment: each receipt arrives whole, one after the other.
TEST_F(CupsPrintTest, ConcurrentJobsArriveWholeAndApart) {
  ReceiptPrinter printer;
  cupsd->add_raw_queue("Kassa", printer.device_uri());
  const std::string a = receipt_bytes() + std::string(20000, 'a');
  const std::string b = receipt_bytes() + std::string(20000, 'b');
  Store& st = store();  // built before the threads share it
  auto job = [&](const std::string& bytes) {
    return std::async(std::launch::async, [&st, bytes] {
      return st.print_raw({{"data", base64_encode(bytes)}, {"printer", "Kassa"}});
    });
  };
  auto fa = job(a);
  auto fb = job(b);
  EXPECT_EQ(fa.get()["ok"], true);
  EXPECT_EQ(fb.get()["ok"], true);
  auto jobs = printer.jobs(2);
  ASSERT_EQ(jobs.size(), 2u);
  std::sort(jobs.begin(), jobs.end());
  EXPECT_EQ(jobs[0], a);
  EXPECT_EQ(jobs[1], b);
}

// The scheduler takes the job, but the printer refuses connections: the job is reported
// as failed and withdrawn, so that it does not print hours later.
TEST_F(CupsPrintTest, APrinterThatDoesNotAnswerFailsTheJobAndWithdrawsIt) {
  ClosedPort off;
  cupsd->add_raw_queue("Bağlı", off.device_uri());
  reopen(quick_cups());
  auto t0 = std::chrono::steady_clock::now();
  std::string msg = refusal({{"data", base64_encode(receipt_bytes())}, {"printer", "Bağlı"}});
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(msg.rfind("\"Bağlı\" printerinə yazılmadı: job ", 0), 0u) << msg;
  EXPECT_NE(msg.find("was not printed within 2 s"), std::string::npos) << msg;
  EXPECT_LT(took, 10s);
  EXPECT_EQ(cupsd->active_jobs(), 0) << cupsd->error_log();
}

TEST_F(CupsPrintTest, AStoppedSchedulerIsTheMissingModule) {
  ReceiptPrinter printer;
  cupsd->add_raw_queue("Kassa", printer.device_uri());
  store().set_meta("printer", "Kassa");
  EXPECT_EQ(store().printers()["printers"], Json({"Kassa"}));
  cupsd->stop();
  EXPECT_EQ(refusal({{"data", "QQ=="}}), "Printer modulu (libcups) yoxdur");
  EXPECT_EQ(json_text(store().printers()), R"({"ok": true, "printers": [], "default": "", "chosen": "Kassa"})");
  EXPECT_TRUE(printer.jobs(0, 0ms).empty());
}

}  // namespace
}  // namespace tovra::testing
