/*
 * Asks Linux for the soft descriptor limit, and glibc to trim its heap.
 */
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>

#include "server/admission.h"

namespace tovra {

int descriptor_room(int kept_files) {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 30;
  // Capped before the cast, so a huge limit fits an int; 1024 with 10 kept files gives 886.
  return static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1 << 30)) - 128 - kept_files;
}

void give_memory_back() { ::malloc_trim(0); }

}  // namespace tovra
