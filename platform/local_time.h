#pragma once
// The broken-down local time of a moment, in the process's time zone (TZ honoured).
#include <ctime>

namespace tovra::platform {

std::tm local_time(std::time_t t);

}  // namespace tovra::platform
