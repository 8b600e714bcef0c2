#pragma once
// A version of a file held so that the kernel sends it (Linux); where the system has no
// such file, a copy holds nothing and versions stay in the process's memory.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace tovra::http {

// Versions that the process holds as sealed in-memory files at once, to send them with
// sendfile (Linux); the connection cap leaves these descriptors free. Beyond them a
// version is held in the process's memory.
constexpr int KEPT_FILES = 64;

// A sealed in-memory file: once sealed no write reaches its bytes, so a reply sent from
// it with sendfile is one version whole however the file on disk is rewritten meanwhile.
// Mapped read-only for what needs the bytes themselves (compression).
class SealedCopy {
 public:
  SealedCopy() = default;
  SealedCopy(const SealedCopy&) = delete;
  SealedCopy& operator=(const SealedCopy&) = delete;
  ~SealedCopy() { reset(); }

  // Each false (and nothing held) when no descriptor is free or the copy fails, and
  // always where the system has no sealed files.
  bool hold(std::string_view bytes);
  // `size` bytes of the file at `p`, copied by the kernel; false also when the file
  // holds fewer.
  bool copy_of(const std::filesystem::path& p, uint64_t size);
  void reset();

  // The copy's descriptor, or -1 while it holds nothing.
  int fd() const { return fd_; }
  std::string_view bytes() const { return {map_, size_}; }

 private:
  bool open();
  bool seal(size_t size);

  int fd_ = -1;
  const char* map_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tovra::http
