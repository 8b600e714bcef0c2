#pragma once
// Where a Chromium-based browser for the till's app window may be installed.
#include <string>
#include <vector>

namespace tovra::platform {

// Full paths to try, best first. Linux: "chromium", "google-chrome" and "microsoft-edge",
// each where the PATH finds it. Windows: Chrome under ProgramFiles, ProgramFiles(x86)
// and LOCALAPPDATA, then Edge under ProgramFiles(x86) and ProgramFiles.
std::vector<std::string> browser_candidates();

}  // namespace tovra::platform
