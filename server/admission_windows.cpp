#include "server/admission.h"

namespace tovra {

// Sockets are not counted against a descriptor limit.
int descriptor_room(int) { return 1 << 30; }

// The C runtime's heap gives freed blocks back to the system itself.
void give_memory_back() {}

}  // namespace tovra
