#include "platform/window_messages.h"

namespace tovra::platform {

bool is_time_change(const void*) { return false; }
bool is_session_end_cancelled(const void*) { return false; }

}  // namespace tovra::platform
