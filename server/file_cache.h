#pragma once
// The web folder's files as they are served: one version of a file whole, read only once
// it holds still, and the copies of small files that are kept while the file stays so.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace tovra::http {

// Copies of web folder files that the process keeps as sealed in-memory files at once,
// to send them with sendfile (Linux); the connection cap leaves these descriptors free.
constexpr int KEPT_FILES = 64;

// A file that exists but cannot be read ends the connection without a reply.
class ReadFailure : public std::runtime_error {
 public:
  explicit ReadFailure(const std::string& p) : std::runtime_error("cannot read " + p) {}
};

// The whole file as it is now; ReadFailure when it cannot be read.
std::string read_file(const std::filesystem::path& p);
bool regular_file(const std::filesystem::path& p);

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

#ifdef __linux__
// A sealed in-memory file holding one version of a web folder file, for sendfile: no
// write to the file on disk reaches the bytes a reply sends from it, so a reply is one
// version whole however the file is rewritten meanwhile.
class KeptFile {
 public:
  KeptFile() = default;
  KeptFile(const KeptFile&) = delete;
  KeptFile& operator=(const KeptFile&) = delete;
  ~KeptFile() { reset(); }

  // False (and nothing kept) when no descriptor is free or the copy cannot be made.
  bool keep(const std::string& bytes);
  void reset();
  int fd() const { return fd_; }

 private:
  bool write_all(const std::string& bytes);

  int fd_ = -1;
};
#endif

// A file of the web folder as it is served, with its compressed form once a client
// asked for it.
struct CachedFile {
  FileStamp stamp;
  std::string body;
  std::string ctype;
  std::once_flag zipped;
  std::shared_ptr<const std::string> gz;
#ifdef __linux__
  KeptFile kept;  // a sealed copy of the body, when it is kept
#endif
};

struct FileCache {
  // Small files only, and not too many of them: the web folder of the till is a few
  // hundred kilobytes; anything else is read from disk on every request.
  static constexpr size_t MAX_FILE = 256 * 1024;
  static constexpr size_t MAX_TOTAL = 8 * 1024 * 1024;

  std::shared_mutex files_m;
  std::unordered_map<std::string, std::shared_ptr<CachedFile>> files;
  size_t total = 0;
};

// The file as it is now, from the copy when the file has not changed since it was made.
// `rel` is its path inside the web folder.
std::shared_ptr<CachedFile> cached_file(FileCache& cache, const std::filesystem::path& p, const FileStamp& stamp,
                                        const std::string& rel);

}  // namespace tovra::http
