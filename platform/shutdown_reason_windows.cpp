#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/shutdown_reason.h"
#include "platform/wide.h"

namespace tovra::platform {

ShutdownReason::ShutdownReason(std::uintptr_t window, const std::string& reason) : window_(window) {
  std::wstring text = widen(reason);
  shown_ = window_ && ShutdownBlockReasonCreate(reinterpret_cast<HWND>(window_), text.c_str());
}

ShutdownReason::~ShutdownReason() {
  if (shown_) ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(window_));
}

}  // namespace tovra::platform
