#include "desktop/jobs.h"

#include "common/clock.h"
#include "store/store.h"

namespace tovra::desktop {

Jobs::Jobs(Steps steps, std::chrono::milliseconds pause) : steps_(std::move(steps)), pause_(pause) {}

Jobs::~Jobs() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void Jobs::stop() {
  {
    std::lock_guard g(m_);
    stop_ = true;
  }
  cv_.notify_all();
}

void Jobs::start() {
  std::lock_guard g(m_);
  if (thread_.joinable() || stop_) return;
  thread_ = std::thread([this] { loop(); });
}

void Jobs::cycle(long long n) {
  // A background failure shows nothing: the push records its own for the status screen,
  // and a backup that failed is tried again ten cycles later.
  try {
    if (steps_.push) steps_.push();
  } catch (...) {
  }
  bool stopping;
  {
    std::lock_guard g(m_);
    stopping = stop_;
  }
  // A stopping thread leaves the backup to the close, which makes one anyway.
  if (n % 10 == 1 && !stopping) {
    try {
      if (steps_.backup) steps_.backup();
    } catch (...) {
    }
  }
  std::lock_guard g(m_);
  cycles_ = n;
}

long long Jobs::cycles() const {
  std::lock_guard g(m_);
  return cycles_;
}

void Jobs::loop() {
  for (long long n = 1;; ++n) {
    cycle(n);
    std::unique_lock lk(m_);
    if (cv_.wait_for(lk, pause_, [this] { return stop_; })) return;
  }
}

void backup_if_due(Store& store) {
  const std::string today = now().substr(0, 10);  // "%Y-%m-%d"
  if (store.last_backup_time().rfind(today, 0) != 0) store.backup();
}

}  // namespace tovra::desktop
