#include "platform/spooler.h"


#include <cstdio>

namespace tovra::platform {

std::string seconds_text(std::chrono::milliseconds ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return buf;
}

std::shared_ptr<Spooler> default_spooler() {
  static const std::shared_ptr<Spooler> one = make_default_spooler();  // made once, thread-safe
  return one;
}

}  // namespace tovra::platform
