/*
 * Runs each job on its own thread and keeps the handles in a list guarded by m_. A finishing
 * thread sets its flag under that lock; the next run joins such threads, and join_all waits for
 * the rest.
 */
#include "desktop/workers.h"

namespace tovra::desktop {

Workers::~Workers() { join_all(); }

void Workers::run(std::function<void()> job) {
  std::list<Worker> ended;
  {
    std::lock_guard g(m_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      // Splicing moves the node into `ended`, so its successor is taken beforehand.
      auto next = std::next(it);
      if (*it->done) ended.splice(ended.end(), threads_, it);
      it = next;
    }
    auto done = std::make_shared<bool>(false);
    threads_.push_back({std::thread([this, job = std::move(job), done] {
                          try {
                            job();
                          } catch (...) {
                            // A job reports through its own hand-over; nothing escapes the thread.
                          }
                          std::lock_guard g(m_);
                          *done = true;
                        }),
                        done});
  }
  for (auto& w : ended) w.thread.join();
}

void Workers::join_all() {
  std::list<Worker> all;
  {
    std::lock_guard g(m_);
    all.swap(threads_);
  }
  // Joined without the lock, because a thread still needs m_ to set its flag before it can end.
  for (auto& w : all) w.thread.join();
}

size_t Workers::count() {
  std::lock_guard g(m_);
  return threads_.size();
}

}  // namespace tovra::desktop
