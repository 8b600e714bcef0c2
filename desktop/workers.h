#pragma once
// The window's short worker threads (a link attempt, an upload now). Each runs one job
// that may use the Store; the window joins them all before the Store goes, so none can
// outlive it. Qt-free.
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tovra::desktop {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // Starts `job` on a thread of its own; threads whose job has ended are joined first.
  void run(std::function<void()> job);
  // Waits for every thread started so far.
  void join_all();
  // Threads started and not yet joined.
  size_t count();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<bool> done;  // written under m_
  };
  std::mutex m_;
  std::list<Worker> threads_;
};

}  // namespace tovra::desktop
