#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "serve/harness_process.h"

namespace tovra::harness {

namespace {
HANDLE stop_event = nullptr;

BOOL WINAPI on_console_event(DWORD) {
  SetEvent(stop_event);
  // Handled: main() stops the server and returns.
  return TRUE;
}
}  // namespace

void prepare_process() {
  stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_stop_request() { WaitForSingleObject(stop_event, INFINITE); }

}  // namespace tovra::harness
