#include "platform/app_identity.h"

namespace tovra::platform {

// Linux desktops group windows by the window class; there is nothing to register.
void register_app_identity() {}

}  // namespace tovra::platform
