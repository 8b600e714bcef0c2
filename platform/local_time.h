#pragma once
// The broken-down local time of a moment, in the process's time zone (TZ honoured).
#include <ctime>

namespace tovra::platform {

std::tm local_time(std::time_t t);

// Reads the time zone again (the system reported a change of it): the C runtime reads
// it once and keeps it.
void reread_time_zone();

}  // namespace tovra::platform
