#pragma once
// Where the running program lies: its own file, the path it was started with, and the
// folders beside it in which files shipped with it (the web folder) are looked up.
#include <string>
#include <vector>

namespace tovra::platform {

// The full path of the running program's file; empty when the system cannot tell.
std::string program_file();

// The program path the process was started with (its first command-line argument),
// as given, possibly relative; empty when unknown.
std::string started_path();

// The folders beside the program, in the order files beside it are looked up: the
// folder of program_file(), then that of started_path() (relative to the current
// folder); the current folder stands in for either when it is unknown. Never fails.
std::vector<std::string> program_folders();

}  // namespace tovra::platform
