#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/running_mark.h"

namespace tovra::platform {

void hold_running_mark() {
  // Never closed: the end of the process gives the mark back, however it ends. The
  // mutex is not owned; its existence is the mark.
  static const HANDLE mark = ::CreateMutexW(nullptr, FALSE, running_mark_name);
  (void)mark;
}

}  // namespace tovra::platform
