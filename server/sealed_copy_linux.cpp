/*
 * Fills an anonymous memory file from a buffer or a disk file, then seals it and maps it for
 * reading. Both ways in run open, a copy loop and seal, and any failure after open goes through
 * reset, which leaves the object empty. The process-wide count kept_files rises in open and falls
 * once for each descriptor closed.
 */
#include "server/sealed_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace tovra::http {

namespace fs = std::filesystem;

namespace {

// Sealed copies open in the process.
std::atomic<int> kept_files{0};

}  // namespace

bool SealedCopy::open() {
  // Claimed before the check, so two threads cannot share the last place: with 63 held, one gets
  // 63 and passes, the other gets 64 and gives its claim back.
  if (kept_files.fetch_add(1) >= KEPT_FILES) {
    kept_files.fetch_sub(1);
    return false;
  }
  fd_ = ::memfd_create("tovra-web-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) {
    kept_files.fetch_sub(1);
    return false;
  }
  return true;
}

bool SealedCopy::seal(size_t size) {
  if (::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return false;
  // Private: older kernels count a shared mapping as writable, which the seal forbids.
  void* m = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (m == MAP_FAILED) return false;
  map_ = static_cast<const char*>(m);
  size_ = size;
  return true;
}

bool SealedCopy::hold(std::string_view bytes) {
  // Empty input is turned away before a descriptor is spent, since mmap rejects a zero length.
  if (bytes.empty() || !open()) return false;
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    put += static_cast<size_t>(n);
  }
  if (put == bytes.size() && seal(bytes.size())) return true;
  reset();
  return false;
}

bool SealedCopy::copy_of(const fs::path& p, uint64_t size) {
  if (size == 0 || !open()) return false;
  int src = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  uint64_t copied = 0;
  while (src >= 0 && copied < size) {
    // From the file's offset, which the kernel moves on.
    ssize_t n = ::sendfile(fd_, src, nullptr, static_cast<size_t>(size - copied));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // failed, or the file is shorter now
    copied += static_cast<uint64_t>(n);
  }
  if (src >= 0) ::close(src);
  if (copied == size && seal(static_cast<size_t>(size))) return true;
  reset();
  return false;
}

void SealedCopy::reset() {
  if (fd_ < 0) return;
  // Still null when copying or sealing failed, and then only the descriptor is released.
  if (map_) ::munmap(const_cast<char*>(map_), size_);
  map_ = nullptr;
  size_ = 0;
  ::close(fd_);
  fd_ = -1;
  kept_files.fetch_sub(1);
}

}  // namespace tovra::http
