#include "platform/shutdown_reason.h"

namespace tovra::platform {

ShutdownReason::ShutdownReason(std::uintptr_t window, const std::string&) : window_(window) {}
ShutdownReason::~ShutdownReason() = default;

}  // namespace tovra::platform
