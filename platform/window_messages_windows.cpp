#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/window_messages.h"

namespace tovra::platform {

bool is_time_change(const void* native) {
  return native && static_cast<const MSG*>(native)->message == WM_TIMECHANGE;
}

bool is_session_end_cancelled(const void* native) {
  const MSG* m = static_cast<const MSG*>(native);
  return m && m->message == WM_ENDSESSION && m->wParam == FALSE;
}

}  // namespace tovra::platform
