// The application user model ID, looked up in shell32 so that a system without the call
// still starts.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/app_identity.h"

namespace tovra::platform {

void register_app_identity() {
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  if (!shell) return;
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  auto set_id = reinterpret_cast<SetId>(
      reinterpret_cast<void*>(GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
  if (set_id) set_id(L"Velmora Soft.Velmora Tovra");
}

}  // namespace tovra::platform
