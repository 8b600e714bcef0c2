#pragma once
// The files the web server sends (the web folder's and the product photos): one version
// of a file whole, read only once it holds still, shared by every reply that sends it,
// and the copies of small files that are kept while the file stays so.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "server/http.h"
#include "server/sealed_copy.h"

namespace tovra::http {

// A file that exists but cannot be read ends the connection without a reply.
class ReadFailure : public std::runtime_error {
 public:
  explicit ReadFailure(const std::string& p) : std::runtime_error("cannot read " + p) {}
};

// What identifies one version of a file: a copy made of it stays valid while these hold.
struct FileStamp {
  bool regular = false;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::filesystem::path& p);

// How a file is served: its Content-Type; whether it is the start page, which gets the
// local-mode script; whether a small copy of it may be kept after its replies are gone
// (product photos are not kept: clients keep them for a day themselves).
struct FileKind {
  std::string ctype;
  bool start_page = false;
  bool keep = true;
};

// One version of a file as it is served: its bytes (the start page with its script),
// once in the process however many replies send it, and its gzip once a client asked.
class FileVersion {
 public:
  FileVersion(const FileStamp& stamp, std::string ctype) : stamp_(stamp), ctype_(std::move(ctype)) {}
  FileVersion(const FileVersion&) = delete;
  FileVersion& operator=(const FileVersion&) = delete;

  // Reads the file's bytes as the stamp gives them; false when the file held other bytes
  // meanwhile (it changed), ReadFailure when it cannot be read.
  bool read(const std::filesystem::path& p, bool start_page);

  const FileStamp& stamp() const { return stamp_; }
  const std::string& ctype() const { return ctype_; }
  std::string_view bytes() const;
  // A sealed copy of bytes() to send from (Linux), or -1.
  int fd() const;
  // The gzip of the bytes: null until make_gz() has made it.
  const std::string* gz() const { return zipped_.load(std::memory_order_acquire) ? &gz_ : nullptr; }
  // Makes the gzip once; a second caller waits for the first. `made` counts the gzips made.
  const std::string& make_gz(std::atomic<uint64_t>& made);
  // The lengths of the bytes and of the gzip, when made.
  BodyLengths lengths() const;

 private:
  const FileStamp stamp_;
  const std::string ctype_;
  std::string held_;  // the bytes, when no sealed copy holds them
  SealedCopy sealed_;
  std::once_flag zip_once_;
  std::atomic<bool> zipped_{false};
  std::string gz_;
};

// The versions of files that replies send, by the file's path: every reply that sends
// a file as it is now shares one version of it, and small versions are kept while their
// file stays as it was.
class FileCache {
 public:
  // Small files only, and not too many of them: the web folder of the till is a few
  // hundred kilobytes; anything else is read again once no reply sends it.
  static constexpr size_t MAX_FILE = 256 * 1024;
  static constexpr size_t MAX_TOTAL = 8 * 1024 * 1024;

  // The version of the file at `p` whose stamp is `stamp`, when one is at hand (kept, or
  // sent by another reply right now); null when it must be read.
  std::shared_ptr<FileVersion> find(const std::filesystem::path& p, const FileStamp& stamp);
  // The file as it is now: the version at hand, or one read from disk once the file has
  // held still (which may wait for the disk, and for a file just written). ReadFailure
  // when it cannot be read, or never holds still.
  std::shared_ptr<FileVersion> get(const std::filesystem::path& p, const FileKind& kind);
  // The gzip of a version of a file this cache gave, made once.
  const std::string& gzip_of(FileVersion& v) { return v.make_gz(gzips_); }

  // The lengths of the version of the file at `p` whose stamp is `stamp`, as remembered
  // from a version: a HEAD needs no more, long after the version itself has gone.
  std::optional<BodyLengths> lengths(const std::filesystem::path& p, const FileStamp& stamp);
  void remember_lengths(const std::filesystem::path& p, const FileVersion& v);
  // Files remembered by their lengths at most; a new one past them starts afresh.
  static constexpr size_t MAX_LENGTHS = 4096;

  // Versions read from disk, and gzips made, since the cache began.
  uint64_t reads() const { return reads_.load(); }
  uint64_t gzips() const { return gzips_.load(); }

 private:
  struct Lengths {
    FileStamp stamp;
    BodyLengths lengths;
  };

  std::shared_mutex m_;
  std::unordered_map<std::string, std::shared_ptr<FileVersion>> kept_;
  std::unordered_map<std::string, std::weak_ptr<FileVersion>> sent_;
  size_t kept_total_ = 0;
  std::unordered_map<std::string, Lengths> lengths_;
  std::atomic<uint64_t> reads_{0};
  std::atomic<uint64_t> gzips_{0};
};

}  // namespace tovra::http
