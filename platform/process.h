#pragma once
// Starting a program that lives on by itself.
#include <string>
#include <vector>

namespace tovra::platform {

// Starts argv[0] with the arguments argv[1…] (each one argument, no shell) as a process
// of its own that inherits no handles; nobody waits for it or watches it. Throws
// std::system_error when the program cannot be started.
void start_detached(const std::vector<std::string>& argv);

// The Windows command line that hands each of `argv` to the program as one argument
// (the quoting rules of CommandLineToArgvW and the C runtime).
std::string windows_command_line(const std::vector<std::string>& argv);

}  // namespace tovra::platform
