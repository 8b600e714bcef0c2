#include "platform/file_moves.h"

namespace tovra::platform {

int retry_while_held(const FileStep& step, const std::function<bool(int)>& held, int tries,
                     std::chrono::milliseconds first_wait,
                     const std::function<void(std::chrono::milliseconds)>& wait) {
  int code = 0;
  for (int k = 0; k < tries; ++k) {
    code = step();
    if (code == 0 || !held(code)) return code;
    if (k + 1 < tries) wait(first_wait * (k + 1));
  }
  return code;
}

}  // namespace tovra::platform
