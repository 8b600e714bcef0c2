#include "platform/running_mark.h"

namespace tovra::platform {

// The Linux build has no installer that would look for a running copy.
void hold_running_mark() {}

}  // namespace tovra::platform
