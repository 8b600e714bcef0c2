#include "platform/local_time.h"

#include <time.h>

namespace tovra::platform {

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

void reread_time_zone() { _tzset(); }

}  // namespace tovra::platform
