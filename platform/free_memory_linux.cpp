#include <malloc.h>

#include "platform/free_memory.h"

namespace tovra::platform {

void give_back_free_memory() {
#ifdef __GLIBC__
  // Frees the unused pages of every arena, not only the top of the main heap.
  ::malloc_trim(0);
#endif
}

}  // namespace tovra::platform
