#include "desktop/background.h"

namespace tovra::desktop {

Background::Background() : thread_([this] { loop(); }) {}

Background::~Background() {
  {
    std::lock_guard g(m_);
    stop_ = true;
    tasks_.clear();
  }
  cv_.notify_all();
  thread_.join();
}

void Background::post(std::function<void()> task) {
  {
    std::lock_guard g(m_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Background::loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(m_);
      cv_.wait(lk, [this] { return stop_ || !tasks_.empty(); });
      if (stop_) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace tovra::desktop
