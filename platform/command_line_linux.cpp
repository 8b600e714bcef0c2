#include "platform/command_line.h"

namespace tovra::platform {

std::vector<std::string> command_line(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace tovra::platform
