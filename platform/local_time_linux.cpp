#include "platform/local_time.h"

#include <time.h>

namespace tovra::platform {

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

void reread_time_zone() { tzset(); }

}  // namespace tovra::platform
