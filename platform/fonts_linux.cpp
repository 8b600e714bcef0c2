// Installed fonts through fontconfig (Linux): the font list, searched by file name.
#ifndef _WIN32
#include <fontconfig/fontconfig.h>

#include <string_view>

#include "platform/fonts.h"

namespace tovra::platform {

std::optional<std::string> find_font_file(const std::string& file_name) {
  if (file_name.empty() || !FcInit()) return std::nullopt;  // FcInit loads the configuration once
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
  std::optional<std::string> found;
  for (int k = 0; fonts && k < fonts->nfont; ++k) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(fonts->fonts[k], FC_FILE, 0, &file) != FcResultMatch) continue;
    std::string_view path(reinterpret_cast<const char*>(file));
    size_t slash = path.rfind('/');
    if (path.substr(slash == std::string_view::npos ? 0 : slash + 1) != file_name) continue;
    // The list's order follows the font folders; take the smallest path, so that two
    // copies of one file always resolve the same way.
    if (!found || path < *found) found = std::string(path);
  }
  if (fonts) FcFontSetDestroy(fonts);
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  return found;
}

}  // namespace tovra::platform
#endif
