#pragma once
// While the program closes at the end of the session, Windows' shut-down screen shows
// why it waits (ShutdownBlockReasonCreate) instead of a bare "this app is preventing
// shutdown"; Linux has no such screen.
#include <cstdint>
#include <string>

namespace tovra::platform {

class ShutdownReason {
 public:
  // `window`: the native handle of the program's top-level window.
  ShutdownReason(std::uintptr_t window, const std::string& reason);
  ~ShutdownReason();
  ShutdownReason(const ShutdownReason&) = delete;
  ShutdownReason& operator=(const ShutdownReason&) = delete;

  // Whether the system took the reason.
  bool shown() const { return shown_; }

 private:
  std::uintptr_t window_;
  bool shown_ = false;
};

}  // namespace tovra::platform
