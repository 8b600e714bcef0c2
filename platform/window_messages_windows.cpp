#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/window_messages.h"

namespace tovra::platform {

bool is_time_change(const void* native) {
  return native && static_cast<const MSG*>(native)->message == WM_TIMECHANGE;
}

}  // namespace tovra::platform
