// Fonts every Windows 10 and 11 PC has: Segoe UI for the text and the manat sign, Segoe
// UI Emoji for the emoji, Segoe UI Symbol for the arrows and check marks.
#include "platform/ui_fonts.h"

namespace tovra::platform {

std::vector<std::string> ui_font_families() { return {"Segoe UI", "Segoe UI Emoji", "Segoe UI Symbol"}; }

}  // namespace tovra::platform
