#pragma once
// The winspool spooler (Windows): the spooler calls it makes, as winspool.drv gives them
// or as a test gives them in their place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <memory>
#include <string>

#include "platform/spooler.h"

namespace tovra::platform {

struct WinspoolCalls {
  decltype(&EnumPrintersW) enum_printers = nullptr;
  decltype(&GetDefaultPrinterW) get_default_printer = nullptr;
  decltype(&OpenPrinterW) open_printer = nullptr;
  decltype(&StartDocPrinterW) start_doc_printer = nullptr;
  decltype(&StartPagePrinter) start_page_printer = nullptr;
  decltype(&WritePrinter) write_printer = nullptr;
  decltype(&EndPagePrinter) end_page_printer = nullptr;
  decltype(&EndDocPrinter) end_doc_printer = nullptr;
  decltype(&ClosePrinter) close_printer = nullptr;
  std::string error;  // why the calls cannot be had; empty when they can

  bool complete() const;
};

// winspool.drv's own calls, looked up at first use (thread-safe), so that a PC without
// the spooler's client library gets the "printer module missing" message instead of a
// program that does not start.
const WinspoolCalls& system_winspool();

// A spooler that makes `calls`, which outlive it.
std::shared_ptr<Spooler> make_winspool_spooler(const WinspoolCalls& calls);

}  // namespace tovra::platform
