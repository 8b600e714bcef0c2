#pragma once
// Writing a file's data out to the disk through a handle of our own, while another one
// (SQLite's) keeps writing to it.
#include <filesystem>
#include <string>

namespace tovra::platform {

// Waits until what was written to the file at `p` so far is on the disk. Empty when
// done, else why not, in the system's own words.
std::string flush_file(const std::filesystem::path& p);

}  // namespace tovra::platform
