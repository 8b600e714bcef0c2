#include <malloc.h>

#include "platform/free_memory.h"

namespace tovra::platform {

void give_back_free_memory() { ::_heapmin(); }

}  // namespace tovra::platform
