#include "platform/ui_fonts.h"

namespace tovra::platform {

std::vector<std::string> ui_font_families() { return {}; }

}  // namespace tovra::platform
