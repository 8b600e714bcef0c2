#pragma once
// The winspool spooler (Windows): the spooler calls it makes, as winspool.drv gives them
// or as a test gives them in their place.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winspool.h>

#include <chrono>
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
  decltype(&GetPrinterW) get_printer = nullptr;
  decltype(&GetJobW) get_job = nullptr;
  decltype(&SetJobW) set_job = nullptr;
  std::string error;  // why the calls cannot be had; empty when they can

  bool complete() const;
};

// winspool.drv's own calls, looked up at first use (thread-safe), so that a PC without
// the spooler's client library gets the "printer module missing" message instead of a
// program that does not start.
const WinspoolCalls& system_winspool();

struct WinspoolOptions {
  // How long a spooled job may take to be printed before it is withdrawn and reported
  // as failed: the spooler takes a job at once even when the printer is off, unplugged
  // or out of paper, and only the job's status tells whether the receipt came out.
  std::chrono::milliseconds job_timeout{std::chrono::seconds(20)};
};

// A spooler that makes `calls`, which outlive it.
std::shared_ptr<Spooler> make_winspool_spooler(const WinspoolCalls& calls, WinspoolOptions options = {});

// What the status bits of a printer (PRINTER_INFO_2) or of a job (JOB_INFO_1) say is in
// the way of printing, in words ("offline, out of paper"); empty when nothing is.
std::string printer_trouble(DWORD status, DWORD attributes);
std::string job_trouble(DWORD status);

}  // namespace tovra::platform
