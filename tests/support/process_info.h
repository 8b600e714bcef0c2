#pragma once
// Facts about the test process itself, read the platform's way.
#include <filesystem>

namespace tovra::testing {

// The running test program's file, as the system knows it.
std::filesystem::path own_executable();
// Threads of this process; -1 when the system cannot tell.
int thread_count();

}  // namespace tovra::testing
