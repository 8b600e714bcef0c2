#pragma once
// The program's command-line arguments as UTF-8 texts (on Windows main() receives them
// in the ANSI code page, which cannot hold every letter of a shop's name).
#include <string>
#include <vector>

namespace tovra::platform {

// argv[0] first; `argc`/`argv` are main()'s own (used where the system has nothing better).
std::vector<std::string> command_line(int argc, char** argv);

}  // namespace tovra::platform
