// Plays the system's part at the end of a Windows session for the Wine tests: sends the
// top-level window titled TITLE the question whether the session may end
// (WM_QUERYENDSESSION) or the end itself (WM_ENDSESSION, wParam 1 for a real end, 0 for
// a cancelled one), each with SendMessageTimeout as Windows gives a program a few seconds
// to answer, and prints the answer and how long it took:
//   session_messages TITLE query          -> "answer 1 in 12.3 ms"
//   session_messages TITLE end 0|1 [MS]   -> "answer 0 in 4012.0 ms"
// Exit status: 0 once answered, 3 with no such window, 4 when the wait ran out.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc < 3) return 2;
  const std::wstring what = argv[2];
  const bool query = what == L"query";
  if (!query && (what != L"end" || argc < 4)) return 2;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window) {
    std::fprintf(stderr, "no window titled as asked\n");
    return 3;
  }
  const UINT message = query ? WM_QUERYENDSESSION : WM_ENDSESSION;
  const WPARAM w = query ? 0 : static_cast<WPARAM>(std::wcstoul(argv[3], nullptr, 10));
  // Windows waits about 5 s before it offers to end a program that has not answered.
  const UINT limit_ms = argc > 4 ? std::wcstoul(argv[4], nullptr, 10) : 5000;
  DWORD_PTR answer = 0;
  const auto start = std::chrono::steady_clock::now();
  const LRESULT sent = SendMessageTimeoutW(window, message, w, 0, SMTO_NORMAL, limit_ms, &answer);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  if (!sent) {
    std::printf("no answer in %.1f ms (error %lu)\n", took.count(), GetLastError());
    return 4;
  }
  std::printf("answer %lu in %.1f ms\n", static_cast<unsigned long>(answer), took.count());
  return 0;
}
