#include "platform/stay_awake.h"

namespace tovra::platform {

StayAwake::StayAwake() : taken_(true) {}

StayAwake::~StayAwake() = default;

}  // namespace tovra::platform
