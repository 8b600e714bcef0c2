#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/system_message.h"
#include "platform/wide.h"

namespace tovra::platform {

std::string system_message(unsigned long code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string msg = n ? narrow(buf) : std::string();
  if (buf) LocalFree(buf);
  while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\r' || msg.back() == ' ')) msg.pop_back();
  return msg;
}

std::string failure_text(const char* call, unsigned long code) {
  std::string msg = system_message(code);
  std::string out = std::string(call) + " failed (" + std::to_string(code) + ")";
  return msg.empty() ? out : out + ": " + msg;
}

}  // namespace tovra::platform
