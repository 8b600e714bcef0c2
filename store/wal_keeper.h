#pragma once
// Checkpoints of the write-ahead log on a thread of their own. SQLite's automatic
// checkpoint runs inside the commit that passes its threshold, so one till's upload in
// every few pays for copying everybody's pages into the database file. Here the commit
// only notes how long the log has grown, and the keeper's thread makes a passive
// checkpoint soon after, taking the Store lock for that checkpoint alone.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tovra {

// The pages a commit may leave in the log before the keeper checkpoints: SQLite's own
// default, about 4 MB, which a passive checkpoint copies in a few milliseconds.
constexpr int WAL_CHECKPOINT_PAGES = 1000;

class WalKeeper {
 public:
  // `checkpoint` makes one passive checkpoint and takes the locks it needs; it runs on the
  // keeper's thread once a commit has left at least `threshold_pages` pages in the log.
  WalKeeper(std::function<void()> checkpoint, int threshold_pages);
  WalKeeper(const WalKeeper&) = delete;
  WalKeeper& operator=(const WalKeeper&) = delete;
  // Waits for a checkpoint in progress, then ends the thread.
  ~WalKeeper();

  // After every commit, with the pages the log holds (SQLite's WAL hook). Takes no lock
  // but the keeper's own, so it may run with the Store lock held.
  void committed(int wal_pages);

  // Checkpoints made so far.
  std::int64_t checkpoints() const;
  // Waits until at least `n` checkpoints have been made; false when `timeout` passed first.
  bool wait_for(std::int64_t n, std::chrono::milliseconds timeout) const;

 private:
  void loop();

  const std::function<void()> checkpoint_;
  const int threshold_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool due_ = false;
  bool stop_ = false;
  std::int64_t made_ = 0;
  std::thread thread_;  // last: started once the fields above are set
};

}  // namespace tovra
