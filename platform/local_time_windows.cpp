#include "platform/local_time.h"

namespace tovra::platform {

std::tm local_time(std::time_t t) {
  std::tm tm{};
  localtime_s(&tm, &t);
  return tm;
}

}  // namespace tovra::platform
