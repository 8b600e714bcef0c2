#pragma once
// The system's fonts: where a font file given by bare file name lies.
#include <optional>
#include <string>

namespace tovra::platform {

// The full path of the installed font file named `file_name` ("DejaVuSans-Bold.ttf"),
// or nullopt when the system has none of that name.
std::optional<std::string> find_font_file(const std::string& file_name);

}  // namespace tovra::platform
