#pragma once
// Renaming and removing files that another process may hold open for a moment. On
// Windows a resident virus scanner, a backup or a sync program opens a new file without
// letting it be renamed or deleted, and the call fails with a sharing violation until it
// lets go; each step is then tried again, 10 times in all with waits growing by 25 ms,
// as SQLite does for its own files. On Linux an open file never stops either step.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace tovra::platform {

// Renames the file `from` over `to`. Empty when done, else why not, in the system's own
// words.
std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the file at `p`; a file that is not there is no failure. Empty when done (or
// nothing was there), else why not, in the system's own words.
std::string remove_file(const std::filesystem::path& p);

// One try of a file step: 0 when done, else the system's error code.
using FileStep = std::function<int()>;

// Tries `step` up to `tries` times while it fails with a code `held` accepts, waiting
// `first_wait` after the first failure, twice that after the second, and so on. Returns
// the last code (0 when done).
int retry_while_held(const FileStep& step, const std::function<bool(int)>& held, int tries,
                     std::chrono::milliseconds first_wait,
                     const std::function<void(std::chrono::milliseconds)>& wait);

}  // namespace tovra::platform
