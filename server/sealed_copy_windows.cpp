#include "server/sealed_copy.h"

namespace tovra::http {

// Windows has no sealed in-memory files: every version is held in the process's memory,
// and replies are sent from there.
bool SealedCopy::hold(std::string_view) { return false; }
bool SealedCopy::copy_of(const std::filesystem::path&, uint64_t) { return false; }
void SealedCopy::reset() {}
bool SealedCopy::open() { return false; }
bool SealedCopy::seal(size_t) { return false; }

}  // namespace tovra::http
