#include "store/wal_keeper.h"

namespace tovra {

WalKeeper::WalKeeper(std::function<void()> checkpoint, int threshold_pages, int ceiling_pages,
                     std::chrono::milliseconds pause)
    : checkpoint_(std::move(checkpoint)),
      threshold_(threshold_pages),
      ceiling_(ceiling_pages),
      pause_(pause),
      thread_([this] { loop(); }) {}

WalKeeper::~WalKeeper() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void WalKeeper::committed(int wal_pages) {
  {
    std::lock_guard g(m_);
    pages_ = wal_pages;
    last_commit_ = std::chrono::steady_clock::now();
  }
  if (wal_pages >= threshold_) cv_.notify_all();
}

std::int64_t WalKeeper::checkpoints() const {
  std::lock_guard g(m_);
  return made_;
}

bool WalKeeper::wait_for(std::int64_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(m_);
  return cv_.wait_for(lk, timeout, [&] { return made_ >= n; });
}

void WalKeeper::loop() {
  std::unique_lock lk(m_);
  for (;;) {
    cv_.wait(lk, [&] { return stop_ || pages_ >= threshold_; });
    // Every commit meanwhile starts the pause again.
    while (!stop_ && pages_ < ceiling_) {
      const auto until = last_commit_ + pause_;
      if (std::chrono::steady_clock::now() >= until) break;
      cv_.wait_until(lk, until);
    }
    if (stop_) return;
    pages_ = 0;
    lk.unlock();
    try {
      checkpoint_();
    } catch (...) {
      // A checkpoint that could not be made (another program reading the file) is tried
      // again after the next commit; the log only waits longer to be folded in.
    }
    lk.lock();
    ++made_;
    cv_.notify_all();
  }
}

}  // namespace tovra
