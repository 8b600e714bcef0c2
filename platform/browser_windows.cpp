#include <cstdlib>
#include <filesystem>

#include "platform/browser.h"
#include "platform/utf8_path.h"

namespace tovra::platform {

namespace {

// The variable's value joined with `rel`; an unset variable counts as empty, which
// leaves `rel` relative to the working folder.
std::string under(const wchar_t* var, const wchar_t* rel) {
  const wchar_t* v = _wgetenv(var);
  std::filesystem::path base = v ? v : L"";
  return utf8_of(base / rel);
}

}  // namespace

std::vector<std::string> browser_candidates() {
  const wchar_t* chrome = L"Google\\Chrome\\Application\\chrome.exe";
  const wchar_t* edge = L"Microsoft\\Edge\\Application\\msedge.exe";
  return {
      under(L"ProgramFiles", chrome),      under(L"ProgramFiles(x86)", chrome), under(L"LOCALAPPDATA", chrome),
      under(L"ProgramFiles(x86)", edge), under(L"ProgramFiles", edge),
  };
}

}  // namespace tovra::platform
