#include "store/wal_keeper.h"

namespace tovra {

WalKeeper::WalKeeper(std::function<void()> checkpoint, int threshold_pages)
    : checkpoint_(std::move(checkpoint)), threshold_(threshold_pages), thread_([this] { loop(); }) {}

WalKeeper::~WalKeeper() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void WalKeeper::committed(int wal_pages) {
  if (wal_pages < threshold_) return;
  {
    std::lock_guard g(m_);
    due_ = true;
  }
  cv_.notify_all();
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
    cv_.wait(lk, [&] { return stop_ || due_; });
    if (stop_) return;
    due_ = false;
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
