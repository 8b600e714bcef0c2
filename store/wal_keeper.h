#pragma once
// Checkpoints of the write-ahead log on a thread of their own. SQLite's automatic
// checkpoint runs inside the commit that passes its threshold, so one till's upload in
// every few pays for copying everybody's pages into the database file. Here the commit
// only notes how long the log has grown, and the keeper's thread makes a passive
// checkpoint in the next pause of the commits, taking the Store lock for that checkpoint
// alone. The flushes of the log and of the database file to the disk, tens to hundreds
// of milliseconds, are made outside the lock (see store/deferred_flush.h), so a till's
// upload that comes meanwhile waits only for the pages to be copied.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace tovra {

// The pages a commit may leave in the log before a checkpoint is due: SQLite's own
// default, about 4 MB.
constexpr int WAL_CHECKPOINT_PAGES = 1000;
// The commits are left alone this long before a due checkpoint is made.
constexpr std::chrono::milliseconds WAL_CHECKPOINT_PAUSE{250};
// Tills that leave no pause get the checkpoint once the log holds this many pages (about
// 20 MB): some 6 uploads of 300 sales in a row on a shop of five years, whose pages are
// then copied in about 30 ms under the lock (the flush is made outside it).
constexpr int WAL_CEILING_PAGES = 5000;
// The log is started afresh only in a moment without commits after the database file's
// flush; tills that never leave one have the flush made under the lock once the log is
// this long (about 400 MB).
constexpr int WAL_LIMIT_PAGES = 100000;
// A log grown longer in a rush is cut back to this size once it starts afresh.
constexpr long long WAL_KEPT_BYTES = 100LL << 20;

class WalKeeper {
 public:
  // `checkpoint` makes one passive checkpoint and takes the locks it needs; it runs on the
  // keeper's thread once a commit has left at least `threshold_pages` pages in the log
  // and no commit came for `pause`, or at once when a commit left `ceiling_pages`.
  WalKeeper(std::function<void()> checkpoint, int threshold_pages, int ceiling_pages,
            std::chrono::milliseconds pause);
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
  const int ceiling_;
  const std::chrono::milliseconds pause_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  int pages_ = 0;  // in the log after the last commit the keeper heard of
  std::chrono::steady_clock::time_point last_commit_;
  bool stop_ = false;
  std::int64_t made_ = 0;
  std::thread thread_;  // last: started once the fields above are set
};

}  // namespace tovra
