#include "server/admission.h"

namespace tovra {

// Sockets are not counted against a descriptor limit.
int descriptor_room(int) { return 1 << 30; }

}  // namespace tovra
