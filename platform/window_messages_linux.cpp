#include "platform/window_messages.h"

namespace tovra::platform {

bool is_time_change(const void*) { return false; }

}  // namespace tovra::platform
