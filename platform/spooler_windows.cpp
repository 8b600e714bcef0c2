// The spooler over winspool (Windows): the calls of winspool.drv, looked up at first use.
#include <memory>
#include <string>
#include <vector>

#include "platform/spooler_winspool.h"
#include "platform/wide.h"

namespace tovra::platform {

namespace {

// "OpenPrinter failed (1801): The printer name is invalid."
std::string failure_text(const char* call, DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string msg = n ? narrow(buf) : std::string();
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
  std::string out = std::string(call) + " failed (" + std::to_string(code) + ")";
  return msg.empty() ? out : out + ": " + msg;
}

[[noreturn]] void fail(const char* call) { throw SpoolerError(failure_text(call, GetLastError())); }

template <class F>
void find(HMODULE module, F& slot, const char* name) {
  // Through a plain function pointer type: FARPROC and the real signature differ.
  slot = reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class WinspoolConnection final : public SpoolerConnection {
 public:
  explicit WinspoolConnection(const WinspoolCalls& w) : w_(w) {}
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
  }

  void start_doc(const std::string& doc_name, const std::string& data_type) override {
    std::wstring doc = widen(doc_name);
    std::wstring type = widen(data_type);
    DOC_INFO_1W di{};
    di.pDocName = doc.data();
    di.pOutputFile = nullptr;
    di.pDatatype = type.data();
    if (w_.start_doc_printer(printer_, 1, reinterpret_cast<LPBYTE>(&di)) == 0) fail("StartDocPrinter");
    doc_open_ = true;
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
  }

  void end_page() override {
    page_open_ = false;
    if (!w_.end_page_printer(printer_)) fail("EndPagePrinter");
  }

  void end_doc() override {
    page_open_ = false;
    doc_open_ = false;
    if (!w_.end_doc_printer(printer_)) fail("EndDocPrinter");
  }

  void close_printer() override {
    HANDLE h = printer_;
    printer_ = nullptr;
    page_open_ = doc_open_ = false;
    if (h && !w_.close_printer(h)) fail("ClosePrinter");
  }

 private:
  const WinspoolCalls& w_;
  HANDLE printer_ = nullptr;
  bool doc_open_ = false;
  bool page_open_ = false;
};

class WinspoolSpooler final : public Spooler {
 public:
  explicit WinspoolSpooler(const WinspoolCalls& calls) : calls_(calls) {}
  std::string component() const override { return "winspool"; }
  std::unique_ptr<SpoolerConnection> reach() override {
    if (!calls_.error.empty()) throw SpoolerUnreachable(calls_.error);
    return std::make_unique<WinspoolConnection>(calls_);
  }

 private:
  const WinspoolCalls& calls_;
};

}  // namespace

bool WinspoolCalls::complete() const {
  return enum_printers && get_default_printer && open_printer && start_doc_printer && start_page_printer &&
         write_printer && end_page_printer && end_doc_printer && close_printer;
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
    if (!r.complete()) r.error = "winspool.drv lacks a printing function";
    return r;  // the module stays loaded for the life of the process
  }();
  return w;
}

std::shared_ptr<Spooler> make_winspool_spooler(const WinspoolCalls& calls) {
  return std::make_shared<WinspoolSpooler>(calls);
}

std::shared_ptr<Spooler> make_default_spooler() { return make_winspool_spooler(system_winspool()); }

}  // namespace tovra::platform
