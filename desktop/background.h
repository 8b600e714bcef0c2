#pragma once
// One thread of its own for reads too slow for the UI thread: tasks run one after
// another; destroying it waits for the task that runs and drops those not yet begun.
// Qt-free.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tovra::desktop {

class Background {
 public:
  Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background();

  // Runs `task` on the thread after the tasks posted before it. A task hands its result
  // over itself (a OneShot) and must not throw.
  void post(std::function<void()> task);

 private:
  void loop();

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace tovra::desktop
