#include "platform/spooler.h"

namespace tovra::platform {

std::shared_ptr<Spooler> default_spooler() {
  static const std::shared_ptr<Spooler> one = make_default_spooler();  // made once, thread-safe
  return one;
}

}  // namespace tovra::platform
