#pragma once
// Keeping the PC out of sleep while the till serves: the cashiers sell on phones, so the
// PC itself may get no keyboard or mouse input for hours, and idle sleep would stop the
// server under them. The display may still turn off. Windows: SetThreadExecutionState
// (the request holds for the thread that made it, until it is cleared or the thread
// ends); Linux: nothing is asked (a desktop's idle policy is its own).
namespace tovra::platform {

class StayAwake {
 public:
  // Asks the system not to sleep on idle, from the thread that also ends the request.
  StayAwake();
  StayAwake(const StayAwake&) = delete;
  StayAwake& operator=(const StayAwake&) = delete;
  // Gives the request back; the same thread as the one that made it.
  ~StayAwake();

  // Whether the system took the request (on Linux: true, there is nothing to take).
  bool taken() const { return taken_; }

 private:
  bool taken_ = false;
};

}  // namespace tovra::platform
