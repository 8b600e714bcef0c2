#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/stay_awake.h"

namespace tovra::platform {

// The system required, not the display: the screen may still go dark.
StayAwake::StayAwake() : taken_(::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0) {}

StayAwake::~StayAwake() { ::SetThreadExecutionState(ES_CONTINUOUS); }

}  // namespace tovra::platform
