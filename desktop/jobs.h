#pragma once
// The background jobs thread: a cloud push at once and then after every pause, and on
// cycles 1, 11, 21 … the day's backup when none was made today. Failures of either step
// are swallowed; the next cycle tries again. Knows nothing of the window.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tovra {
class Store;
}

namespace tovra::desktop {

class Jobs {
 public:
  struct Steps {
    std::function<void()> push;    // one cloud push
    std::function<void()> backup;  // the day's backup test (see backup_if_due)
  };
  static constexpr std::chrono::milliseconds PAUSE{30000};

  // `pause` is the wait after every cycle.
  explicit Jobs(Steps steps, std::chrono::milliseconds pause = PAUSE);
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  // Stops and waits for a cycle in progress to end.
  ~Jobs();

  // Starts the thread; a second call does nothing.
  void start();
  // Asks the thread to end: the pause wakes, and a cycle in progress starts no backup
  // after its push. Returns at once.
  void stop();
  // One cycle numbered `n` (from 1): the push, then on cycles 1, 11, 21 … the backup step
  // unless the jobs are stopping.
  void cycle(long long n);
  // Cycles run so far.
  long long cycles() const;

 private:
  void loop();

  Steps steps_;
  const std::chrono::milliseconds pause_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  long long cycles_ = 0;
  std::thread thread_;
};

// Makes a backup unless `last_backup` already begins with today's local date.
void backup_if_due(Store& store);

}  // namespace tovra::desktop
