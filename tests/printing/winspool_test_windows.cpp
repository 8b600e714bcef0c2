// The winspool spooler itself, as Windows (here Wine) offers it: a PC with no printer;
// and over a pretend printer in place of winspool.drv's calls, what Wine cannot show: a
// WritePrinter that takes less than it was given, a printer that is off, and a job that
// waits in the queue until it is withdrawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "common/api_error.h"
#include "common/base64.h"
#include "platform/spooler.h"
#include "platform/spooler_winspool.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

// Checks printing through the store twice: against the system's own winspool, and against a table
// whose calls are static functions of PretendPrinter. The pretend functions take their answers
// from static fields and append what was called to one shared list, so a test can compare both the
// message and the exact order of calls. PretendPrinterTest inherits the refusal helper and reopens
// the store over that table. The static fields outlive a test, so reset() has to run before each
// scenario, and a scenario's own settings have to follow it.
class WinspoolTest : public SandboxTest {
 protected:
  StoreDeps store_deps() override { return StoreDeps{platform::make_default_spooler(), nullptr}; }

  // Gives back the error text for the caller to compare. A print that succeeds gives an empty
  // text, which then fails the caller's comparison; an exception that is not an ApiError passes
  // through and fails the test.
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
  // Checked apart from the size, so that a null in place of the list cannot pass for an empty one.
  EXPECT_TRUE(r["printers"].is_array());
  EXPECT_EQ(r["printers"].size(), 0u) << r.dump();
  EXPECT_EQ(r["default"], "");
  EXPECT_EQ(r["chosen"], "");
}

TEST_F(WinspoolTest, NoNameAndNoDefaultPrinterFailsWithTwoQuotes) {
  std::string msg = refusal({{"data", base64_encode("\x1b@hello\n")}});
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the text. What follows the bracket comes from the failed call and is left open.
  EXPECT_EQ(msg.rfind("\"\" printerinə yazılmadı: GetDefaultPrinter failed (", 0), 0u) << msg;
}

TEST_F(WinspoolTest, UnknownPrinterFailsInOpenPrinter) {
  // The two spaces in the name are deliberate: the message below shows one, so runs of spaces are
  // collapsed before the name is reported.
  std::string msg = refusal({{"data", base64_encode("\x1b@hello\n")}, {"printer", "Yox  Printer"}});
  EXPECT_EQ(msg.rfind("\"Yox Printer\" printerinə yazılmadı: OpenPrinter failed (", 0), 0u) << msg;
}

TEST_F(WinspoolTest, TheComponentIsTheSpoolerLibrary) {
  EXPECT_EQ(platform::make_default_spooler()->component(), "winspool");
}

// One printer, "Kassa 1", whose WritePrinter takes `taken` bytes of what it is given
// (all of it when negative), with the printer status and attributes given, whose job
// has the statuses of `job_states` in turn (the last one from then on; GONE: no longer
// in the queue); the calls made are recorded in order.
struct PretendPrinter {
  // Compared as a whole value before a state is used as status flags, so it must stay different
  // from every status a test lists.
  static constexpr DWORD GONE = 0xFFFFFFFF;
  static inline long taken = -1;
  static inline DWORD printer_status = 0;
  static inline DWORD printer_attributes = 0;
  // Must hold at least one state: get_job takes size() - 1 as its last index, which would wrap
  // around for an empty list.
  static inline std::vector<DWORD> job_states;
  static inline std::wstring job_text;
  // Counts only the answers that delivered a state. Size queries and GONE leave it alone, so a job
  // that is gone stays gone.
  static inline size_t job_asked = 0;
  static inline std::vector<std::string> calls;
  static inline HANDLE handle = reinterpret_cast<HANDLE>(0x4b);

  static void reset() {
    taken = -1;
    printer_status = printer_attributes = 0;
    // The default is a job that succeeds at the second look; a test that wants another course
    // replaces the list after reset().
    job_states = {JOB_STATUS_PRINTING, JOB_STATUS_PRINTED};
    job_text.clear();
    job_asked = 0;
    calls.clear();
  }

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
    // The job number, which returns in "get_job 7", "set_job 7" and the messages. It must not be
    // 0, which is how StartDocPrinter reports failure.
    return 7;
  }
  static BOOL WINAPI start_page(HANDLE) {
    calls.push_back("start_page");
    return TRUE;
  }
  // Succeeds even when it takes too little, so the shortage shows only in `written`: with n = 11
  // and taken = 1 the caller gets TRUE and 1.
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
  static BOOL WINAPI get_printer(HANDLE, DWORD level, LPBYTE buf, DWORD size, LPDWORD needed) {
    // The caller may ask once for the size and again for the data; repeats in a row are recorded
    // as one entry, so the expected lists need not count them.
    if (calls.empty() || calls.back() != "get_printer") calls.push_back("get_printer");
    *needed = sizeof(PRINTER_INFO_2W) + 64;  // the strings follow the structure
    if (level != 2 || size < *needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    // Built in the caller's buffer with every field zero, so the strings are null pointers and
    // only the two fields set below carry anything.
    auto* info = new (buf) PRINTER_INFO_2W{};
    info->Status = printer_status;
    info->Attributes = printer_attributes;
    return TRUE;
  }
  static BOOL WINAPI get_job(HANDLE, DWORD id, DWORD level, LPBYTE buf, DWORD size, LPDWORD needed) {
    // Past the end the last state repeats: with two states and job_asked at 5, min(5, 1) picks the
    // second.
    DWORD state = job_states[std::min(job_asked, job_states.size() - 1)];
    // Answered before the size check, so a job that is gone fails even the first size query, with
    // an error other than the one for a small buffer.
    if (state == GONE) {
      calls.push_back("get_job " + std::to_string(id) + " gone");
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    *needed = static_cast<DWORD>(sizeof(JOB_INFO_1W) + (job_text.size() + 1) * sizeof(wchar_t));
    // Fails without recording or advancing, so the size query and the call that follows it see the
    // same state.
    if (level != 1 || size < *needed) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    ++job_asked;
    auto* info = new (buf) JOB_INFO_1W{};
    info->JobId = id;
    info->Status = state;
    if (!job_text.empty()) {
      // The text lies right behind the structure in the same buffer, which is why the needed size
      // counts its characters and the closing zero: "Kağız sıxışıb" has 13 characters and takes 14
      // places.
      auto* text = reinterpret_cast<wchar_t*>(buf + sizeof(JOB_INFO_1W));
      std::copy(job_text.c_str(), job_text.c_str() + job_text.size() + 1, text);
      info->pStatus = text;
    }
    // Recorded once per state seen, so that the waiting does not fill the record.
    std::string seen = "get_job " + std::to_string(id) + " " + std::to_string(state);
    if (calls.empty() || calls.back() != seen) calls.push_back(seen);
    return TRUE;
  }
  static BOOL WINAPI set_job(HANDLE, DWORD id, DWORD, LPBYTE, DWORD command) {
    // Only recorded: the job's states do not change, so a withdrawal is visible in the list of
    // calls and nowhere else.
    calls.push_back("set_job " + std::to_string(id) + (command == JOB_CONTROL_DELETE ? " delete" : " other"));
    return TRUE;
  }

  static const platform::WinspoolCalls& table() {
    // Built once and shared by the tests; their differences lie in the static fields, which the
    // functions read at each call.
    static const platform::WinspoolCalls t = [] {
      platform::WinspoolCalls c = platform::system_winspool();  // listing: the system's
      c.open_printer = open;
      c.start_doc_printer = start_doc;
      c.start_page_printer = start_page;
      c.write_printer = write;
      c.end_page_printer = end_page;
      c.end_doc_printer = end_doc;
      c.close_printer = close;
      c.get_printer = get_printer;
      c.get_job = get_job;
      c.set_job = set_job;
      return c;
    }();
    return t;
  }
};

class PretendPrinterTest : public WinspoolTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    PretendPrinter::reset();
    watch(std::chrono::seconds(5));
  }
  // Watches jobs for `limit` (the program's 20 s are only a setting).
  void watch(std::chrono::milliseconds limit) {
    reopen(StoreDeps{platform::make_winspool_spooler(PretendPrinter::table(), {limit}), nullptr});
  }
  // Has to be declared before the two members below, which are initialised from it in order of
  // declaration. The text is 11 bytes, so write_call is "write 11".
  const std::string receipt = "\x1b@Cay 1.50\n";
  const std::string write_call = "write " + std::to_string(receipt.size());
  const Json job = {{"data", base64_encode(receipt)}, {"printer", "Kassa 1"}};
};

std::string state(DWORD s) { return std::to_string(s); }

TEST_F(PretendPrinterTest, AWholeWriteIsAPrintedJob) {
  Json r = store().print_raw({{"data", base64_encode(receipt)}, {"printer", "Kassa 1"}});
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["printer"], "Kassa 1");
  // The job is watched after end_doc and before close, since get_job still needs the open printer
  // handle.
  EXPECT_EQ(PretendPrinter::calls,
            (std::vector<std::string>{"open", "get_printer", "start_doc", "start_page", write_call, "end_page",
                                      "end_doc", "get_job 7 " + state(JOB_STATUS_PRINTING),
                                      "get_job 7 " + state(JOB_STATUS_PRINTED), "close"}));
}

TEST_F(PretendPrinterTest, AJobCountsAsPrintedOnlyOnceItHasLeftTheQueueOrPrinted) {
  const DWORD gone = PretendPrinter::GONE;
  const std::pair<const char*, std::vector<DWORD>> cases[] = {
      {"printed", {JOB_STATUS_SPOOLING, JOB_STATUS_PRINTING, JOB_STATUS_PRINTED}},
      {"removed once printed", {JOB_STATUS_PRINTING, gone}},
      {"gone at once", {gone}},
      {"sent whole to the port", {JOB_STATUS_PRINTING, JOB_STATUS_COMPLETE}},
      {"paper put in within the time", {JOB_STATUS_PAPEROUT, JOB_STATUS_PRINTING, JOB_STATUS_PRINTED}},
  };
  // Success must also leave the job alone, so no set_job may appear. The paper case shows that a
  // trouble status does not end the watch while time remains.
  for (const auto& [name, states] : cases) {
    SCOPED_TRACE(name);
    PretendPrinter::reset();
    PretendPrinter::job_states = states;
    EXPECT_EQ(store().print_raw(job)["ok"], true);
    EXPECT_EQ(PretendPrinter::calls.back(), "close");
    for (const auto& c : PretendPrinter::calls) EXPECT_EQ(c.rfind("set_job", 0), std::string::npos) << c;
  }
}

TEST_F(PretendPrinterTest, AJobStillQueuedAfterTheWatchIsWithdrawnSayingWhy) {
  struct Case {
    const char* name;
    DWORD status;
    std::wstring text;
    std::string why;
  };
  // Flags that name no trouble, such as PRINTING, add nothing to the message. In "stuck" the words
  // come in the message's own order, not in the order the flags are written here.
  const Case cases[] = {
      {"nothing said", JOB_STATUS_SPOOLING, L"", ""},
      {"printer off", JOB_STATUS_PRINTING | JOB_STATUS_OFFLINE, L"", ": printer is offline"},
      {"no paper", JOB_STATUS_PAPEROUT, L"", ": printer is out of paper"},
      {"error with the driver's text", JOB_STATUS_ERROR, L"Kağız sıxışıb", ": printer error, Kağız sıxışıb"},
      {"stuck", JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION, L"",
       ": printer needs attention, printer driver error"},
  };
  // Each case waits out the whole limit, so it is kept short; the 0.1 s in the expected message is
  // this value.
  watch(std::chrono::milliseconds(100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PretendPrinter::reset();
    PretendPrinter::job_states = {c.status};
    PretendPrinter::job_text = c.text;
    std::string msg = refusal(job);
    EXPECT_EQ(msg, "\"Kassa 1\" printerinə yazılmadı: job 7 was not printed within 0.1 s" + c.why);
    EXPECT_EQ(PretendPrinter::calls,
              (std::vector<std::string>{"open", "get_printer", "start_doc", "start_page", write_call, "end_page",
                                        "end_doc", "get_job 7 " + state(c.status), "set_job 7 delete", "close"}));
  }
}

// DELETING ends the watch at once instead of at the limit. The state is the last call but one and
// the close the last, which leaves no room for a set_job between them.
TEST_F(PretendPrinterTest, AJobDeletedFromTheQueueFailsWithoutAWithdrawal) {
  PretendPrinter::job_states = {JOB_STATUS_PRINTING, JOB_STATUS_DELETING};
  EXPECT_EQ(refusal(job), "\"Kassa 1\" printerinə yazılmadı: job 7 was cancelled");
  EXPECT_EQ(PretendPrinter::calls[PretendPrinter::calls.size() - 2], "get_job 7 " + state(JOB_STATUS_DELETING));
  EXPECT_EQ(PretendPrinter::calls.back(), "close");
}

TEST_F(PretendPrinterTest, APrinterKnownToBeOffTakesNoJob) {
  struct Case {
    DWORD status, attributes;
    std::string why;
  };
  const Case cases[] = {
      {PRINTER_STATUS_OFFLINE, 0, "printer is offline"},
      {0, PRINTER_ATTRIBUTE_WORK_OFFLINE, "printer is offline"},
      {PRINTER_STATUS_PAPER_OUT, 0, "printer is out of paper"},
      {PRINTER_STATUS_ERROR | PRINTER_STATUS_DOOR_OPEN, 0, "printer is open, in error"},
      {PRINTER_STATUS_PAUSED, PRINTER_ATTRIBUTE_WORK_OFFLINE, "printer is offline, paused"},
  };
  // The status is read between open and start_doc, so a refusal leaves no job to end or withdraw.
  // Either the status flag or the attribute is enough for "offline".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PretendPrinter::reset();
    PretendPrinter::printer_status = c.status;
    PretendPrinter::printer_attributes = c.attributes;
    EXPECT_EQ(refusal(job), "\"Kassa 1\" printerinə yazılmadı: " + c.why);
    EXPECT_EQ(PretendPrinter::calls, (std::vector<std::string>{"open", "get_printer", "close"}));
  }
}

TEST_F(PretendPrinterTest, AShortWriteFailsNamingThePrinterAndStillEndsTheJob) {
  // Nothing, one byte, and all but one: 0, 1 and 10 of the 11 bytes. A single write appears in the
  // expected calls, so the rest is not tried again, and no get_job, so the cut job is not watched.
  for (long taken : {0L, 1L, static_cast<long>(receipt.size()) - 1}) {
    PretendPrinter::reset();
    PretendPrinter::taken = taken;
    std::string msg = refusal({{"data", base64_encode(receipt)}, {"printer", "Kassa 1"}});
    EXPECT_EQ(msg, "\"Kassa 1\" printerinə yazılmadı: WritePrinter wrote " + std::to_string(taken) + " of " +
                       std::to_string(receipt.size()) + " bytes");
    // The page is left unended (the failed step's rest); the document is ended and the
    // job withdrawn, so that the cut receipt never prints; the printer is closed.
    EXPECT_EQ(PretendPrinter::calls, (std::vector<std::string>{"open", "get_printer", "start_doc", "start_page",
                                                               write_call, "end_doc", "set_job 7 delete", "close"}));
  }
}

}  // namespace
}  // namespace tovra::testing
