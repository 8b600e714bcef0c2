#pragma once
// The font families the window's texts are drawn in, best first: each later family
// supplies the characters the earlier ones lack (the manat sign, the emoji and symbols
// of the buttons).
#include <string>
#include <vector>

namespace tovra::platform {

// Empty where the system's own font choice already falls back per character
// (fontconfig on Linux).
std::vector<std::string> ui_font_families();

}  // namespace tovra::platform
