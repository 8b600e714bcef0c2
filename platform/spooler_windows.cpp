// The spooler over winspool (Windows): the calls of winspool.drv, looked up at first use.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/spooler_winspool.h"
#include "platform/system_message.h"
#include "platform/wide.h"

namespace tovra::platform {

namespace {

[[noreturn]] void fail(const char* call) { throw SpoolerError(failure_text(call, GetLastError())); }

template <class F>
void find(HMODULE module, F& slot, const char* name) {
  // Through a plain function pointer type: FARPROC and the real signature differ.
  slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

using Clock = std::chrono::steady_clock;

// Joins the words of the bits of `status` that `names` lists.
template <size_t N>
std::string bit_words(DWORD status, const std::pair<DWORD, const char*> (&names)[N]) {
  std::string out;
  for (const auto& [bit, word] : names)
    if (status & bit) out += (out.empty() ? "" : ", ") + std::string(word);
  return out;
}

class WinspoolConnection final : public SpoolerConnection {
 public:
  WinspoolConnection(const WinspoolCalls& w, WinspoolOptions options) : w_(w), options_(options) {}
  WinspoolConnection(const WinspoolConnection&) = delete;
  WinspoolConnection& operator=(const WinspoolConnection&) = delete;

  ~WinspoolConnection() override {
    // Backstop only: the caller ends the document and closes the printer itself.
    if (page_open_) w_.end_page_printer(printer_);
    if (doc_open_) w_.end_doc_printer(printer_);
    if (printer_) w_.close_printer(printer_);
  }

  std::vector<std::string> enum_printers() override {
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    std::vector<std::string> names;
    DWORD needed = 0, count = 0;
    std::unique_ptr<BYTE[]> buf;
    DWORD size = 0;
    // The list may grow between the size query and the call: ask again until it fits.
    for (;;) {
      if (w_.enum_printers(flags, nullptr, 1, buf.get(), size, &needed, &count)) break;
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) fail("EnumPrinters");
      size = needed;
      buf = std::make_unique<BYTE[]>(size);  // new[] is aligned for PRINTER_INFO_1W
    }
    auto* info = reinterpret_cast<const PRINTER_INFO_1W*>(buf.get());
    for (DWORD k = 0; k < count; ++k) names.push_back(narrow(info[k].pName));
    return names;
  }

  std::string default_printer() override {
    DWORD size = 0;
    if (!w_.get_default_printer(nullptr, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      fail("GetDefaultPrinter");
    std::wstring name(size + 1, L'\0');
    DWORD got = static_cast<DWORD>(name.size());
    if (!w_.get_default_printer(name.data(), &got)) fail("GetDefaultPrinter");
    return narrow(name.c_str());
  }

  void open_printer(const std::string& name) override {
    std::wstring w = widen(name);
    HANDLE h = nullptr;
    if (!w_.open_printer(w.data(), &h, nullptr)) fail("OpenPrinter");
    printer_ = h;
    // A printer known to be off takes no job: it would only wait in the queue. Many
    // printers report nothing, so the job's own status is watched as well.
    std::string trouble;
    try {
      trouble = printer_state();
    } catch (...) {
      close_quietly();
      throw;
    }
    if (!trouble.empty()) {
      close_quietly();
      throw SpoolerError("printer is " + trouble);
    }
  }

  void start_doc(const std::string& doc_name, const std::string& data_type) override {
    std::wstring doc = widen(doc_name);
    std::wstring type = widen(data_type);
    DOC_INFO_1W di{};
    di.pDocName = doc.data();
    di.pOutputFile = nullptr;
    di.pDatatype = type.data();
    job_id_ = w_.start_doc_printer(printer_, 1, reinterpret_cast<LPBYTE>(&di));
    if (job_id_ == 0) fail("StartDocPrinter");
    doc_open_ = true;
    written_whole_ = false;
  }

  void start_page() override {
    if (!w_.start_page_printer(printer_)) fail("StartPagePrinter");
    page_open_ = true;
  }

  void write(std::string_view data) override {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(data.size());  // at most 3,000,000 bytes
    if (!w_.write_printer(printer_, const_cast<char*>(data.data()), size, &written)) fail("WritePrinter");
    // A receipt cut short is a failed job, not a printed one (the caller names the printer).
    if (written != size)
      throw SpoolerError("WritePrinter wrote " + std::to_string(written) + " of " + std::to_string(size) + " bytes");
    written_whole_ = true;
  }

  void end_page() override {
    page_open_ = false;
    if (!w_.end_page_printer(printer_)) fail("EndPagePrinter");
  }

  void end_doc() override {
    page_open_ = false;
    doc_open_ = false;
    DWORD id = job_id_;
    job_id_ = 0;
    if (!w_.end_doc_printer(printer_)) fail("EndDocPrinter");
    if (!written_whole_) {
      // A receipt cut short must not print later.
      withdraw(id);
      return;
    }
    wait_until_printed(id);
  }

  void close_printer() override {
    HANDLE h = printer_;
    printer_ = nullptr;
    page_open_ = doc_open_ = false;
    if (h && !w_.close_printer(h)) fail("ClosePrinter");
  }

 private:
  void close_quietly() {
    w_.close_printer(printer_);
    printer_ = nullptr;
  }

  // What the printer's status says is in the way, "" when nothing.
  std::string printer_state() {
    DWORD needed = 0;
    std::unique_ptr<BYTE[]> buf;
    DWORD size = 0;
    for (;;) {
      if (w_.get_printer(printer_, 2, buf.get(), size, &needed)) break;
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed <= size) fail("GetPrinter");
      size = needed;
      buf = std::make_unique<BYTE[]>(size);
    }
    auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buf.get());
    return printer_trouble(info->Status, info->Attributes);
  }

  struct JobState {
    bool gone = false;  // no longer in the queue: printed and removed
    DWORD status = 0;
    std::string text;  // the status text a port monitor or driver set, if any
  };

  JobState job_state(DWORD id) {
    DWORD needed = 0;
    std::unique_ptr<BYTE[]> buf;
    DWORD size = 0;
    for (;;) {
      if (w_.get_job(printer_, id, 1, buf.get(), size, &needed)) break;
      DWORD e = GetLastError();
      if (e == ERROR_INVALID_PARAMETER) return {true, 0, ""};  // the spooler forgot a finished job
      if (e != ERROR_INSUFFICIENT_BUFFER || needed <= size) fail("GetJob");
      size = needed;
      buf = std::make_unique<BYTE[]>(size);
    }
    auto* info = reinterpret_cast<const JOB_INFO_1W*>(buf.get());
    return {false, info->Status, narrow(info->pStatus)};
  }

  void withdraw(DWORD id) {
    if (!w_.set_job(printer_, id, 0, nullptr, JOB_CONTROL_DELETE) && GetLastError() != ERROR_INVALID_PARAMETER)
      fail("SetJob");
  }

  // The spooler takes a job at once whatever the printer's state; the receipt is out
  // only once the job has printed. A job that cannot print in time is withdrawn.
  void wait_until_printed(DWORD id) {
    const auto deadline = Clock::now() + options_.job_timeout;
    auto pause = std::chrono::milliseconds(20);
    for (;;) {
      JobState js = job_state(id);
      // Complete: every byte went to the printer's port, which is all a raw job can tell.
      if (js.gone || (js.status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE))) return;
      auto why = [&](const std::string& what) {
        std::string trouble = job_trouble(js.status);
        if (!js.text.empty()) trouble += (trouble.empty() ? "" : ", ") + js.text;
        return "job " + std::to_string(id) + " " + what + (trouble.empty() ? "" : ": " + trouble);
      };
      if (js.status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) throw SpoolerError(why("was cancelled"));
      if (Clock::now() >= deadline) {
        std::string failure = why("was not printed within " + seconds_text(options_.job_timeout));
        withdraw(id);
        throw SpoolerError(failure);
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(200)) pause *= 2;
    }
  }

  const WinspoolCalls& w_;
  WinspoolOptions options_;
  HANDLE printer_ = nullptr;
  DWORD job_id_ = 0;  // the job of the document started and not yet ended
  bool doc_open_ = false;
  bool page_open_ = false;
  bool written_whole_ = false;
};

class WinspoolSpooler final : public Spooler {
 public:
  WinspoolSpooler(const WinspoolCalls& calls, WinspoolOptions options) : calls_(calls), options_(options) {}
  std::string component() const override { return "winspool"; }
  std::unique_ptr<SpoolerConnection> reach() override {
    if (!calls_.error.empty()) throw SpoolerUnreachable(calls_.error);
    return std::make_unique<WinspoolConnection>(calls_, options_);
  }

 private:
  const WinspoolCalls& calls_;
  WinspoolOptions options_;
};

}  // namespace

std::string printer_trouble(DWORD status, DWORD attributes) {
  static const std::pair<DWORD, const char*> names[] = {
      {PRINTER_STATUS_OFFLINE, "offline"},          {PRINTER_STATUS_NOT_AVAILABLE, "not available"},
      {PRINTER_STATUS_PAPER_OUT, "out of paper"},   {PRINTER_STATUS_PAPER_JAM, "jammed"},
      {PRINTER_STATUS_DOOR_OPEN, "open"},           {PRINTER_STATUS_ERROR, "in error"},
      {PRINTER_STATUS_USER_INTERVENTION, "waiting for attention"},
      {PRINTER_STATUS_PAUSED, "paused"},            {PRINTER_STATUS_PENDING_DELETION, "being removed"},
  };
  std::string out = bit_words(status, names);
  // "Use Printer Offline" in the printer's queue window.
  if ((attributes & PRINTER_ATTRIBUTE_WORK_OFFLINE) && !(status & PRINTER_STATUS_OFFLINE))
    out = out.empty() ? "offline" : "offline, " + out;
  return out;
}

std::string job_trouble(DWORD status) {
  static const std::pair<DWORD, const char*> names[] = {
      {JOB_STATUS_OFFLINE, "printer is offline"},    {JOB_STATUS_PAPEROUT, "printer is out of paper"},
      {JOB_STATUS_ERROR, "printer error"},           {JOB_STATUS_USER_INTERVENTION, "printer needs attention"},
      {JOB_STATUS_BLOCKED_DEVQ, "printer driver error"}, {JOB_STATUS_PAUSED, "job is paused"},
  };
  return bit_words(status, names);
}

bool WinspoolCalls::complete() const {
  return enum_printers && get_default_printer && open_printer && start_doc_printer && start_page_printer &&
         write_printer && end_page_printer && end_doc_printer && close_printer && get_printer && get_job && set_job;
}

const WinspoolCalls& system_winspool() {
  static const WinspoolCalls w = [] {
    WinspoolCalls r;
    HMODULE module = LoadLibraryW(L"winspool.drv");
    if (!module) {
      r.error = failure_text("LoadLibrary(winspool.drv)", GetLastError());
      return r;
    }
    find(module, r.enum_printers, "EnumPrintersW");
    find(module, r.get_default_printer, "GetDefaultPrinterW");
    find(module, r.open_printer, "OpenPrinterW");
    find(module, r.start_doc_printer, "StartDocPrinterW");
    find(module, r.start_page_printer, "StartPagePrinter");
    find(module, r.write_printer, "WritePrinter");
    find(module, r.end_page_printer, "EndPagePrinter");
    find(module, r.end_doc_printer, "EndDocPrinter");
    find(module, r.close_printer, "ClosePrinter");
    find(module, r.get_printer, "GetPrinterW");
    find(module, r.get_job, "GetJobW");
    find(module, r.set_job, "SetJobW");
    if (!r.complete()) r.error = "winspool.drv lacks a printing function";
    return r;  // the module stays loaded for the life of the process
  }();
  return w;
}

std::shared_ptr<Spooler> make_winspool_spooler(const WinspoolCalls& calls, WinspoolOptions options) {
  return std::make_shared<WinspoolSpooler>(calls, options);
}

std::shared_ptr<Spooler> make_default_spooler() { return make_winspool_spooler(system_winspool()); }

}  // namespace tovra::platform
