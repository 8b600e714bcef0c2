#include "server/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <time.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "server/http.h"

namespace tovra::http {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw ReadFailure(p.string());
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec) throw ReadFailure(p.string());
  std::string data(static_cast<size_t>(size), '\0');
  f.read(data.data(), static_cast<std::streamsize>(size));
  data.resize(static_cast<size_t>(f.gcount()));
  if (f.bad()) throw ReadFailure(p.string());
  return data;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

namespace {

#ifndef _WIN32
FileStamp stamp_of_stat(const struct stat& st) {
  FileStamp s;
  if (!S_ISREG(st.st_mode)) return s;
  s.regular = true;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctime_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.inode = static_cast<uint64_t>(st.st_ino);
  return s;
}
#endif

}  // namespace

FileStamp stamp_of(const fs::path& p) {
#ifdef _WIN32
  FileStamp s;
  std::error_code ec;
  s.regular = fs::is_regular_file(p, ec);
  if (!s.regular) return s;
  s.size = fs::file_size(p, ec);
  s.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(fs::last_write_time(p, ec).time_since_epoch()).count();
  s.ctime_ns = s.mtime_ns;
  if (ec) s.regular = false;
  return s;
#else
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return stamp_of_stat(st);
#endif
}

namespace {

// The file system's clock, in which a file's change time is written.
int64_t file_clock_ns() {
#ifdef _WIN32
  return std::chrono::duration_cast<std::chrono::nanoseconds>(fs::file_time_type::clock::now().time_since_epoch())
      .count();
#else
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
#endif
}

// A file's change time moves in ticks of the system's coarse clock (a few ms): a write
// within the tick of the one before leaves the stamp as it was. A file unchanged for
// longer than a tick cannot be written again without its stamp moving, so a copy read
// then is one version whole, and while the stamp holds it is still the file's.
constexpr std::chrono::milliseconds SETTLE{20};
// Reads of a file that keeps changing under them; then the connection ends unanswered.
constexpr int READ_TRIES = 5;

// One version of a file: its bytes as they were while its stamp held.
struct Version {
  FileStamp stamp;
  std::string bytes;
};

// Reads the file whole when it has stood unchanged for SETTLE (waiting up to that long
// for a file just written) and did not change while it was read.
Version read_version(const fs::path& p) {
  const int64_t settle_ns = std::chrono::nanoseconds(SETTLE).count();
  for (int attempt = 0; attempt < READ_TRIES; ++attempt) {
    FileStamp before = stamp_of(p);
    if (!before.regular) throw ReadFailure(p.string());
    int64_t young_for = before.ctime_ns + settle_ns - file_clock_ns();
    if (young_for > 0) {
      // Just written, or written on a clock set back: it must hold still meanwhile.
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(young_for, settle_ns)));
      if (!(stamp_of(p) == before)) continue;
    }
    std::string bytes = read_file(p);
    if (bytes.size() == before.size && stamp_of(p) == before) return {before, std::move(bytes)};
  }
  throw ReadFailure(p.string());
}

#ifdef __linux__
// Below this size a body is cheaper copied into the reply than sent from its file.
constexpr uint64_t SEND_FROM_FILE = 16 * 1024;

// Descriptors kept open by every cache of the process.
std::atomic<int> kept_files{0};
#endif

}  // namespace

#ifdef __linux__
bool KeptFile::keep(const std::string& bytes) {
  if (kept_files.fetch_add(1) >= KEPT_FILES) {
    kept_files.fetch_sub(1);
    return false;
  }
  fd_ = ::memfd_create("tovra-web-file", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd_ < 0) {
    kept_files.fetch_sub(1);
    return false;
  }
  if (!write_all(bytes) ||
      ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    reset();
    return false;
  }
  return true;
}

void KeptFile::reset() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  kept_files.fetch_sub(1);
}

bool KeptFile::write_all(const std::string& bytes) {
  size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + put, bytes.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    put += static_cast<size_t>(n);
  }
  return true;
}
#endif

std::shared_ptr<CachedFile> cached_file(FileCache& cache, const fs::path& p, const FileStamp& stamp,
                                        const std::string& rel) {
  std::string key = p.string();
  {
    std::shared_lock g(cache.files_m);
    auto it = cache.files.find(key);
    if (it != cache.files.end() && it->second->stamp == stamp) return it->second;
  }
  Version v = read_version(p);
  auto f = std::make_shared<CachedFile>();
  f->stamp = v.stamp;
  f->body = std::move(v.bytes);
  if (rel == "index.html") f->body = with_local_script(std::move(f->body));
  f->ctype = file_type(rel);
  if (f->body.size() > FileCache::MAX_FILE) return f;
#ifdef __linux__
  if (f->body.size() >= SEND_FROM_FILE) f->kept.keep(f->body);
#endif
  std::unique_lock g(cache.files_m);
  auto it = cache.files.find(key);
  if (it != cache.files.end()) {
    cache.total -= it->second->body.size();
    cache.files.erase(it);
  }
  if (cache.total + f->body.size() <= FileCache::MAX_TOTAL) {
    cache.total += f->body.size();
    cache.files.emplace(std::move(key), f);
  }
  return f;
}

}  // namespace tovra::http
