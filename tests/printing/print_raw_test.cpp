// Raw print jobs and the printer list against a recording spooler.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "common/api_error.h"
#include "common/base64.h"
#include "common/json_text.h"
#include "tests/printing/fake_spooler.h"
#include "tests/support/fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

using Steps = std::vector<std::string>;

// Tests change the spooler in two ways: by setting fields of the shared `fake` between calls, or
// by reopening the Store with a FakeSpooler of their own, whose step record then starts empty.
class PrintRawTest : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    fake = std::make_shared<FakeSpooler>();
  }
  StoreDeps store_deps() override { return with_spooler(fake); }

  // The ApiError message of a print, or "" when it printed.
  std::string refusal(const Json& req) {
    // Each test that goes through here also checks that the error has code 400 and no extra
    // fields. A mismatch there is recorded, but the message is still returned for the caller to
    // compare. Other exception types pass through and fail the test.
    try {
      store().print_raw(req);
      return "";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.code, 400);
      EXPECT_TRUE(e.extra.empty()) << e.extra.dump();
      return e.what();
    }
  }

  // A null printer leaves the key out of the request altogether, instead of sending it as null.
  static Json job(const std::string& bytes, const Json& printer = nullptr) {
    Json r = {{"data", base64_encode(bytes)}};
    if (!printer.is_null()) r["printer"] = printer;
    return r;
  }

  std::shared_ptr<FakeSpooler> fake;
};

// The spooler calls of a job that reaches its last step, in order. A step is recorded even when it
// fails, so a job failing at end_page or later shows this same list.
const Steps FULL_JOB = {"reach",    "open Kassa", "start_doc Velmora çek RAW", "start_page", "write",
                        "end_page", "end_doc",    "close",                     "drop"};

TEST_F(PrintRawTest, SendsTheBytesUnchangedInOneWrite) {
  // 768 bytes holding each byte value three times, zero, line feed and the high half included, so
  // a cut at the first zero or a text conversion on the way would show.
  std::string bytes;
  for (int k = 0; k < 3; ++k)
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  Json r = store().print_raw(job(bytes, "Kassa"));
  EXPECT_EQ(json_text(r), R"({"ok": true, "printer": "Kassa"})");
  EXPECT_EQ(fake->steps(), FULL_JOB);
  ASSERT_EQ(fake->written().size(), 1u);
  EXPECT_EQ(fake->written()[0], bytes);
}

// Each step fails in turn: the document is ended whenever it was started, the printer
// closed whenever it was opened, and the message names the printer and the failure.
TEST_F(PrintRawTest, EveryFailingStepStillEndsTheDocumentAndClosesThePrinter) {
  struct Case {
    std::string failing;
    Steps steps;
  };
  // The lists differ in what clean-up follows. A failed start_doc leaves no document to end, so
  // only close comes after it; a failed start_page or write skips end_page but still calls
  // end_doc; a failed end_page does not stop end_doc and close.
  const Case cases[] = {
      {"open", {"reach", "open Kassa", "drop"}},
      {"start_doc", {"reach", "open Kassa", "start_doc Velmora çek RAW", "close", "drop"}},
      {"start_page", {"reach", "open Kassa", "start_doc Velmora çek RAW", "start_page", "end_doc", "close", "drop"}},
      {"write",
       {"reach", "open Kassa", "start_doc Velmora çek RAW", "start_page", "write", "end_doc", "close", "drop"}},
      {"end_page", FULL_JOB},
      {"end_doc", FULL_JOB},
      {"close", FULL_JOB},
  };
  for (const auto& c : cases) {
    // A spooler per case keeps the steps of one case out of the next one's comparison.
    auto f = std::make_shared<FakeSpooler>();
    f->failing = {c.failing};
    reopen(with_spooler(f));
    EXPECT_EQ(refusal(job("\x1b@hi\n", "Kassa")), "\"Kassa\" printerinə yazılmadı: " + c.failing + " failed")
        << c.failing;
    EXPECT_EQ(f->steps(), c.steps) << c.failing;
  }
}

TEST_F(PrintRawTest, AFailingCleanUpStepIsTheFailureReported) {
  // The write fails first, then end_doc fails during the clean-up that follows, and the message
  // carries the later failure. The two pairs below show the same for close, after a failed
  // start_page and after a failed start_doc.
  fake->failing = {"write", "end_doc"};
  EXPECT_EQ(refusal(job("x", "Kassa")), "\"Kassa\" printerinə yazılmadı: end_doc failed");
  fake->failing = {"start_page", "close"};
  EXPECT_EQ(refusal(job("x", "Kassa")), "\"Kassa\" printerinə yazılmadı: close failed");
  fake->failing = {"start_doc", "close"};
  EXPECT_EQ(refusal(job("x", "Kassa")), "\"Kassa\" printerinə yazılmadı: close failed");
}

TEST_F(PrintRawTest, AnUnreachableSpoolerNamesTheMissingModule) {
  fake->unreachable = true;
  EXPECT_EQ(refusal(job("x", "Kassa")), "Printer modulu (fake) yoxdur");
  // There is no "drop" here, because no connection was made that could be dropped.
  EXPECT_EQ(fake->steps(), Steps{"reach"});
}

TEST_F(PrintRawTest, PrinterNameFollowsTheTextRuleThenTheChoiceThenTheDefault) {
  // 118 letters plus "ç" and "ə" make exactly 120 characters but 122 bytes in UTF-8, so a limit
  // counted in bytes would lose the "ə".
  const std::string long_name = std::string(118, 'a') + "çəx-cut-off";
  struct Case {
    const char* name;
    Json printer;
    std::string stored;  // meta printer; "" = none
    std::string used;
  };
  const Case cases[] = {
      {"given name", "Kassa", "Mətbəx", "Kassa"},
      {"blanks collapse and trim", "  Zal \t  printer\n", "", "Zal printer"},
      {"cut to 120 characters", long_name, "", std::string(118, 'a') + "çə"},
      {"number in its text form", 7, "", "7"},
      {"blanks only take the choice", "   ", "Mətbəx", "Mətbəx"},
      {"missing takes the choice", nullptr, "Mətbəx", "Mətbəx"},
      {"no choice takes the default", "", "", "Kassa"},
  };
  for (const auto& c : cases) {
    auto f = std::make_shared<FakeSpooler>();
    reopen(with_spooler(f));
    // The choice left by the case before has to be overwritten each time, or it would decide the
    // cases that expect another printer.
    store().set_meta("printer", c.stored);  // the same database across cases
    Json req = {{"data", "QQ=="}};
    if (!c.printer.is_null()) req["printer"] = c.printer;
    Json r = store().print_raw(req);
    EXPECT_EQ(r["printer"], c.used) << c.name;
    auto steps = f->steps();
    bool asked_default = std::find(steps.begin(), steps.end(), "default") != steps.end();
    // "Kassa" is both a name given in the first case and the spooler's default, so the name used
    // does not tell where it came from. The default may be asked for only when "Kassa" was used
    // without being given.
    EXPECT_EQ(asked_default, c.used == "Kassa" && c.printer != "Kassa") << c.name;
    // The reply alone could name one printer while another was opened, so the name passed to the
    // spooler is checked too.
    EXPECT_NE(std::find(steps.begin(), steps.end(), "open " + c.used), steps.end()) << c.name;
  }
}

TEST_F(PrintRawTest, NoNameNoChoiceAndNoDefaultStartsWithTwoQuotes) {
  fake->default_name.reset();
  EXPECT_EQ(refusal({{"data", "QQ=="}}), "\"\" printerinə yazılmadı: no default printer");
  // The default is asked for over a connection already made, so that connection is dropped even
  // though no printer was opened.
  EXPECT_EQ(fake->steps(), (Steps{"reach", "default", "drop"}));
}

TEST_F(PrintRawTest, BadOrMissingDataNeverReachesTheSpooler) {
  // The first entries are missing or empty values of each JSON type. The rest are malformed: "QUI"
  // lacks its padding, a line break or blank splits two good groups, "*" is outside the alphabet,
  // "====" is padding alone, and the last is a list around text that would be good by itself.
  const Json bad[] = {
      Json::object(),
      {{"data", nullptr}},
      {{"data", ""}},
      {{"data", false}},
      {{"data", 0}},
      {{"data", Json::array()}},
      {{"data", Json::object()}},
      {{"data", "QUI"}},
      {{"data", "QUJD\nQUJD"}},
      {{"data", "QUJD QUJD"}},
      {{"data", "QU*D"}},
      {{"data", "===="}},
      {{"data", {"QUJD"}}},
  };
  for (const auto& req : bad) EXPECT_EQ(refusal(req), "Çek məlumatı səhvdir") << req.dump();
  // One spooler serves the whole loop, so this single check covers each request above.
  EXPECT_TRUE(fake->steps().empty());
}

TEST_F(PrintRawTest, ANumberIsDecodedInItsTextForm) {
  // The text "1234" is one complete base64 group and decodes to the three bytes D7 6D F8.
  Json r = store().print_raw({{"data", 1234}, {"printer", "Kassa"}});
  EXPECT_EQ(r["ok"], true);
  ASSERT_EQ(fake->written().size(), 1u);
  EXPECT_EQ(fake->written()[0], *base64_decode_strict("1234"));
}

TEST_F(PrintRawTest, ThreeMillionBytesPrintAndOneMoreIsRefused) {
  // 3,000,000 bytes encode to 4,000,000 base64 characters without padding; one byte more gives
  // 4,000,004.
  const std::string max(3'000'000, '\x1d');
  EXPECT_EQ(refusal(job(max, "Kassa")), "");
  ASSERT_EQ(fake->written().size(), 1u);
  EXPECT_EQ(fake->written()[0].size(), 3'000'000u);
  EXPECT_EQ(refusal(job(max + "x", "Kassa")), "Çek məlumatı səhvdir");
  // The count is still one, so the refused job wrote nothing, not even a shortened receipt.
  EXPECT_EQ(fake->written().size(), 1u);
}

// Bad data is refused before the print lock: another job holding it does not delay it.
TEST_F(PrintRawTest, BadDataDoesNotWaitForTheprintLock) {
  // The lock is held by the test's own thread, so the print has to run on another one. "QQ=" is
  // bad because one of its two padding characters is missing.
  std::lock_guard busy(StoreInternals::print_lock());
  auto f = std::async(std::launch::async, [&] { return refusal({{"data", "QQ="}}); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), "Çek məlumatı səhvdir");
}

// During every spooler call the print lock is held, the Store lock is free and no
// transaction is open.
TEST_F(PrintRawTest, TheSpoolerWorksUnderThePrintLockOnly) {
  store().set_meta("printer", "Mətbəx");
  std::vector<std::string> problems;
  fake->on_call = [&](const std::string& step) {
    // The probe needs a thread of its own: try_lock from a thread that already owns the mutex says
    // nothing useful about whether others could take it. The spooler call waits for the answer, so
    // the job cannot move on during the probe.
    auto other = std::async(std::launch::async, [&] {
      std::string p;
      if (StoreInternals::print_lock().try_lock()) {
        StoreInternals::print_lock().unlock();
        p += " print lock free;";
      }
      // The transaction state is read only with the Store lock in hand, so a held lock ends the
      // probe here. SQLite reports autocommit as off while a transaction is open.
      if (!store().lock().try_lock()) return p + " Store lock held;";
      if (!sqlite3_get_autocommit(StoreInternals::handle(store()))) p += " transaction open;";
      store().lock().unlock();
      return p;
    });
    std::string p = other.get();
    if (!p.empty()) problems.push_back(step + ":" + p);
  };
  EXPECT_EQ(store().print_raw({{"data", "QQ=="}})["printer"], "Mətbəx");
  // An empty problem list proves little if the job stopped early, so the job must also have made
  // as many calls as a full one.
  EXPECT_EQ(fake->steps().size(), FULL_JOB.size());
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// ---- The printer list

TEST_F(PrintRawTest, ListsPrintersDefaultAndChoice) {
  EXPECT_EQ(json_text(store().printers()),
            R"({"ok": true, "printers": ["Kassa", "Mətbəx"], "default": "Kassa", "chosen": ""})");
  store().set_meta("printer", "Mətbəx");
  EXPECT_EQ(json_text(store().printers()),
            R"({"ok": true, "printers": ["Kassa", "Mətbəx"], "default": "Kassa", "chosen": "Mətbəx"})");
  // Each listing connects, asks and drops again; nothing is kept from the first call to the
  // second.
  EXPECT_EQ(fake->steps(), (Steps{"reach", "enum", "default", "drop", "reach", "enum", "default", "drop"}));
}

TEST_F(PrintRawTest, ListingKeepsWhatTheSpoolerGaveBeforeAFailure) {
  // "Zal" is not among the spooler's printers, yet the stored choice is reported as it stands.
  store().set_meta("printer", "Zal");
  fake->default_name.reset();
  EXPECT_EQ(json_text(store().printers()),
            R"({"ok": true, "printers": ["Kassa", "Mətbəx"], "default": "", "chosen": "Zal"})");

  // With a default available again, its absence from the next reply can come only from the failed
  // enumeration.
  fake->default_name = "Kassa";
  fake->failing = {"enum"};
  EXPECT_EQ(json_text(store().printers()), R"({"ok": true, "printers": [], "default": "", "chosen": "Zal"})");
  auto steps = fake->steps();
  // The record still holds the earlier listing's steps, so only the last three belong to this
  // call.
  EXPECT_EQ(Steps(steps.end() - 3, steps.end()), (Steps{"reach", "enum", "drop"}));  // no default asked

  fake->unreachable = true;
  EXPECT_EQ(json_text(store().printers()), R"({"ok": true, "printers": [], "default": "", "chosen": "Zal"})");
}

TEST_F(PrintRawTest, ListingDoesNotWaitForAPrintJob) {
  // Holding the print lock stands in for a job in progress; the listing can finish only if it does
  // not take that lock.
  std::lock_guard busy(StoreInternals::print_lock());
  auto f = std::async(std::launch::async, [&] { return store().printers(); });
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get()["default"], "Kassa");
}

}  // namespace
}  // namespace tovra::testing
