#pragma once
// The mark of a copy of the program that is closing. The closing copy takes it before its
// web server lets the port go and keeps it until its database is closed (the process's
// end gives it back in any case); a new start that finds the port free waits for it, so
// it opens the database only once the closing copy has closed it. Linux: flock on a
// file; Windows: LockFileEx.
#include <chrono>
#include <string>

namespace tovra::platform {

class ClosingLock {
 public:
  // Takes the mark on the file `path`, made when missing; waits while another copy holds
  // it. Throws std::system_error when the file cannot be opened or locked.
  explicit ClosingLock(const std::string& path);
  ClosingLock(const ClosingLock&) = delete;
  ClosingLock& operator=(const ClosingLock&) = delete;
  ~ClosingLock();

 private:
  long long handle_;
};

// Waits until no copy holds the mark on `path`, at most `limit`; true when none does. A
// file or folder that does not exist counts as no mark; nothing is created.
bool wait_closed(const std::string& path, std::chrono::milliseconds limit);

}  // namespace tovra::platform
