#include "server/file_cache.h"

#include <sys/stat.h>
#ifndef _WIN32
#include <time.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "server/http.h"

namespace tovra::http {

namespace fs = std::filesystem;

namespace {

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

// Reads the file whole when it has stood unchanged for SETTLE (waiting up to that long
// for a file just written) and did not change while it was read.
std::shared_ptr<FileVersion> read_version(const fs::path& p, const FileKind& kind) {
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
    auto v = std::make_shared<FileVersion>(before, kind.ctype);
    if (v->read(p, kind.start_page) && stamp_of(p) == before) return v;
  }
  throw ReadFailure(p.string());
}

}  // namespace

bool FileVersion::read(const fs::path& p, bool start_page) {
  // Straight into the sealed copy, by the kernel; on any failure through memory below,
  // which tells a file that cannot be read from one that changed.
  if (!start_page && stamp_.size >= SEND_APART && sealed_.copy_of(p, stamp_.size)) return true;
  held_ = read_file(p);
  if (held_.size() != stamp_.size) return false;
  if (start_page) held_ = with_local_script(std::move(held_));
  if (held_.size() >= SEND_APART && sealed_.hold(held_)) std::string().swap(held_);
  return true;
}

std::string_view FileVersion::bytes() const { return sealed_.fd() >= 0 ? sealed_.bytes() : held_; }

int FileVersion::fd() const { return sealed_.fd(); }

const std::string& FileVersion::make_gz(std::atomic<uint64_t>& made) {
  std::call_once(zip_once_, [&] {
    gz_ = http::gzip(bytes());
    zipped_.store(true, std::memory_order_release);
    made.fetch_add(1, std::memory_order_relaxed);
  });
  return gz_;
}

BodyLengths FileVersion::lengths() const {
  BodyLengths l{bytes().size(), std::nullopt};
  if (const std::string* z = gz()) l.gz = z->size();
  return l;
}

std::shared_ptr<FileVersion> FileCache::find(const fs::path& p, const FileStamp& stamp) {
  const std::string key = p.string();
  std::shared_lock g(m_);
  if (auto it = kept_.find(key); it != kept_.end() && it->second->stamp() == stamp) return it->second;
  if (auto it = sent_.find(key); it != sent_.end())
    if (std::shared_ptr<FileVersion> v = it->second.lock(); v && v->stamp() == stamp) return v;
  return nullptr;
}

std::shared_ptr<FileVersion> FileCache::get(const fs::path& p, const FileKind& kind) {
  if (std::shared_ptr<FileVersion> v = find(p, stamp_of(p))) return v;
  std::shared_ptr<FileVersion> v = read_version(p, kind);
  reads_.fetch_add(1, std::memory_order_relaxed);
  std::string key = p.string();
  const size_t size = v->bytes().size();
  std::unique_lock g(m_);
  if (auto it = kept_.find(key); it != kept_.end()) {
    kept_total_ -= it->second->bytes().size();
    kept_.erase(it);
  }
  if (kind.keep && size <= MAX_FILE && kept_total_ + size <= MAX_TOTAL) {
    kept_total_ += size;
    kept_.emplace(key, v);
  }
  // Versions that no reply sends any more leave the map as each new one comes.
  std::erase_if(sent_, [](const auto& e) { return e.second.expired(); });
  sent_[std::move(key)] = v;
  return v;
}

std::optional<BodyLengths> FileCache::lengths(const fs::path& p, const FileStamp& stamp) {
  std::shared_lock g(m_);
  auto it = lengths_.find(p.string());
  if (it == lengths_.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.lengths;
}

void FileCache::remember_lengths(const fs::path& p, const FileVersion& v) {
  std::string key = p.string();
  Lengths l{v.stamp(), v.lengths()};
  std::unique_lock g(m_);
  if (lengths_.size() >= MAX_LENGTHS && !lengths_.contains(key)) lengths_.clear();
  lengths_[std::move(key)] = l;
}

}  // namespace tovra::http
