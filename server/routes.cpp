#include "server/routes.h"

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
#include <boost/beast/http/status.hpp>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "platform/utf8_path.h"
#include "store/clock.h"
#include "store/json_text.h"

namespace tovra::http {

namespace fs = std::filesystem;

namespace {

// A file that exists but cannot be read ends the connection without a reply.
class ReadFailure : public std::runtime_error {
 public:
  explicit ReadFailure(const std::string& p) : std::runtime_error("cannot read " + p) {}
};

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

// What identifies one version of a file: a copy made of it stays valid while these hold.
struct FileStamp {
  bool regular = false;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

#ifndef _WIN32
FileStamp stamp_of(const struct stat& st) {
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
  return stamp_of(st);
#endif
}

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
  bool keep(const std::string& bytes) {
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

  void reset() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    kept_files.fetch_sub(1);
  }

  int fd() const { return fd_; }

 private:
  bool write_all(const std::string& bytes) {
    size_t put = 0;
    while (put < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + put, bytes.size() - put);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      put += static_cast<size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
};
#endif

}  // namespace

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

struct SiteCache {
  // Small files only, and not too many of them: the web folder of the till is a few
  // hundred kilobytes; anything else is read from disk on every request.
  static constexpr size_t MAX_FILE = 256 * 1024;
  static constexpr size_t MAX_TOTAL = 8 * 1024 * 1024;

  std::shared_mutex files_m;
  std::unordered_map<std::string, std::shared_ptr<CachedFile>> files;
  size_t total = 0;

  // Every change of the database, the shop name's included, moves the connection's
  // change count; while it stands still, the ping body made last is still right. The
  // count it was made at is written around the body's exchange (-1 while that runs), so
  // a reader that sees the same count before and after has the matching body. A new body
  // is kept only when its text differs; the old ones stay until the site goes (the name
  // changes a handful of times in a shop's life).
  std::mutex ping_m;
  std::atomic<int64_t> ping_changes{-1};
  std::atomic<const std::string*> ping{nullptr};
  std::vector<std::unique_ptr<const std::string>> pings;
};

std::shared_ptr<SiteCache> Site::make_site_cache() { return std::make_shared<SiteCache>(); }

namespace {

// The file as it is now, from the copy when the file has not changed since it was made.
std::shared_ptr<CachedFile> cached_file(SiteCache& cache, const fs::path& p, const FileStamp& stamp,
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
  if (f->body.size() > SiteCache::MAX_FILE) return f;
#ifdef __linux__
  if (f->body.size() >= SEND_FROM_FILE) f->kept.keep(f->body);
#endif
  std::unique_lock g(cache.files_m);
  auto it = cache.files.find(key);
  if (it != cache.files.end()) {
    cache.total -= it->second->body.size();
    cache.files.erase(it);
  }
  if (cache.total + f->body.size() <= SiteCache::MAX_TOTAL) {
    cache.total += f->body.size();
    cache.files.emplace(std::move(key), f);
  }
  return f;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

Reply bad_body() { return {400, json_text(error_body("Səhv sorğu"), JsonStyle::Ascii), "application/json", {}}; }

Reply json_reply(int code, const Json& o, Fields extra = {}) {
  return {code, json_text(o), "application/json; charset=utf-8", std::move(extra)};
}

// A refusal by the HTTP layer itself, before any route.
Reply layer_error(int code) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  return {code, std::string(reason.data(), reason.size()) + "\n", "text/plain; charset=utf-8", {}};
}

Reply failure_reply(const std::string& text) { return json_reply(500, error_body(text), {{"Cache-Control", "no-store"}}); }

Reply api_reply(const Site& site, const Request& req, std::string& body, const std::string& ip) {
  std::optional<Json> obj = body_object(body);
  if (!obj) return bad_body();
  // The parsed object is all the API needs: the text's memory goes back at once.
  std::string().swap(body);

  Headers headers = header_map(req.fields);
  try {
    auto [code, reply] = site.store.api(*obj, headers, ip);
    return json_reply(code, reply, {{"Cache-Control", "no-store"}});
  } catch (const std::exception& e) {
    return failure_reply(failure_text(e));
  } catch (...) {
    return failure_reply(failure_text());
  }
}

Reply photo_route(const Site& site, std::string_view path) {
  std::string name = last_component(path);
  if (photo_name_ok(name)) {
    fs::path p = platform::path_from_utf8(site.img_dir) / platform::path_from_utf8(name);
    if (regular_file(p)) return {200, read_file(p), "image/jpeg", {{"Cache-Control", "max-age=86400"}}};
  }
  return {404, "", "text/plain", {}};
}

std::string ping_body(Store& store) {
  Json o = Json::object();
  o["ok"] = true;
  o["app"] = "VelmoraTovra";
  o["biz"] = store.meta("biz");
  return json_text(o);
}

Reply ping_route(const Site& site) {
  const char* ctype = "application/json; charset=utf-8";
  // Without a change count that may be read beside other threads' statements, the
  // name is read under the Store lock every time.
  const std::optional<int64_t> counted = site.store.total_changes();
  if (!counted) return {200, ping_body(site.store), ctype, {}};
  SiteCache& cache = *site.cache;
  const int64_t changes = *counted;
  if (cache.ping_changes.load() == changes) {
    const std::string* body = cache.ping.load();
    if (body && cache.ping_changes.load() == changes) return {200, *body, ctype, {}};
  }
  // Counted before the read: a change that comes between them makes the next ping read again.
  std::string body = ping_body(site.store);
  std::lock_guard g(cache.ping_m);
  const std::string* current = cache.ping.load();
  if (!current || *current != body) {
    cache.ping_changes.store(-1);
    cache.pings.push_back(std::make_unique<const std::string>(body));
    cache.ping.store(cache.pings.back().get());
  }
  cache.ping_changes.store(changes);
  return {200, std::move(body), ctype, {}};
}

Reply file_route(const Site& site, std::string_view path, std::string_view accept) {
  std::string rel = normalise_rel(path);
  if (refused_rel(rel)) return {404, "", "text/plain", {}};
  fs::path p = platform::path_from_utf8(site.web) / platform::path_from_utf8(rel);
  FileStamp stamp = stamp_of(p);
  if (!stamp.regular) return {404, "Tapılmadı", "text/plain; charset=utf-8", {}};
  std::shared_ptr<CachedFile> f = cached_file(*site.cache, p, stamp, rel);
  Reply r{200, {}, f->ctype, {{"Cache-Control", "no-cache"}}};
  // The reply shares the copy, and holds the entry (and its open file) while it is sent.
  r.file = std::shared_ptr<const std::string>(f, &f->body);
#ifdef __linux__
  r.file_fd = f->kept.fd();
#endif
  if (compressible(f->body.size(), accept, f->ctype)) {
    std::call_once(f->zipped, [&] { f->gz = std::make_shared<const std::string>(gzip(f->body)); });
    r.gz = f->gz;
  }
  return r;
}

Reply get_route(const Site& site, const Request& req) {
  std::string path(path_of(req.target));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.rfind("/kassa/", 0) == 0) {
    path.erase(0, 6);
    if (path == "/") path = "/index.html";
  }
  if (path.rfind("/m/img/", 0) == 0) return photo_route(site, path);
  if (path == "/ping") return ping_route(site);
  return file_route(site, path, first_field(req.fields, "accept-encoding").value_or(""));
}

// The Date header's text, made once a second on each thread.
const std::string& reply_date() {
  thread_local double second = -1;
  thread_local std::string text;
  double now = std::floor(epoch_now());
  if (now != second) {
    text = http_date(now);
    second = now;
  }
  return text;
}

}  // namespace

size_t Exchange::wanted() const {
  switch (state_) {
    case State::head: return READ_CHUNK;
    case State::body: return std::min(READ_CHUNK, body_len_ - buf_.size());
    case State::whole: return 0;
  }
  return 0;
}

void Exchange::take(const char* p, size_t n) {
  buf_.append(p, n);
  if (state_ == State::body) {
    if (buf_.size() >= body_len_) state_ = State::whole;
    return;
  }
  if (state_ != State::head) return;
  if (std::optional<size_t> end = head_end(buf_)) {
    head_complete(*end);
  } else if (int status = head_overflow(buf_)) {
    refusal_ = layer_error(status);
    state_ = State::whole;
  }
}

void Exchange::end_of_stream() {
  // A head cut short is refused; a connection that sent nothing gets no reply.
  if (state_ == State::head && !buf_.empty()) refusal_ = layer_error(400);
  state_ = State::whole;
}

void Exchange::head_complete(size_t end) {
  auto parsed = parse_head(std::string_view(buf_).substr(0, end));
  if (auto* status = std::get_if<int>(&parsed)) {
    refusal_ = layer_error(*status);
    state_ = State::whole;
    return;
  }
  req_ = std::move(std::get<Request>(parsed));
  buf_.erase(0, end);
  leftover_ = buf_.size();
  state_ = State::whole;
  if (req_->method == "POST") {
    // Only the API takes a body; any other POST is refused before its body is read.
    if (!path_of(req_->target).ends_with("/api.php")) return;
    api_ = true;
    std::optional<size_t> len = http::body_length(req_->fields);
    if (!len) {
      bad_length_ = true;
      return;
    }
    // Exactly the announced bytes (fewer when the client closes first); nothing past the cap.
    body_len_ = *len;
    if (buf_.size() > body_len_) buf_.resize(body_len_);
    if (buf_.size() < body_len_) state_ = State::body;
  } else if (req_->method == "GET" || req_->method == "HEAD") {
    consumed_ = leftover_ == 0 && http::body_length(req_->fields) == 0u;
  }
}

Reply Exchange::answer(const Site& site, const std::string& ip) {
  if (req_->method == "POST") {
    if (!api_) return {404, "{\"ok\":false}", "application/json", {}};
    if (bad_length_) return bad_body();
    consumed_ = leftover_ <= body_len_ && buf_.size() == body_len_ && body_len_ < MAX_BODY;
    return api_reply(site, *req_, buf_, ip);
  }
  if (req_->method == "GET" || req_->method == "HEAD") return get_route(site, *req_);
  return layer_error(501);
}

std::string Exchange::reply(const Site& site, const std::string& ip) { return joined(reply_parts(site, ip)); }

Outgoing Exchange::reply_parts(const Site& site, const std::string& ip) {
  if (refusal_) return http::reply_parts(std::move(*refusal_), "", false, reply_date());
  if (!req_) return {};
  Reply r = answer(site, ip);
  std::string accept = first_field(req_->fields, "accept-encoding").value_or("");
  return http::reply_parts(std::move(r), accept, req_->method == "HEAD", reply_date());
}

void serve(const Site& site, Connection& conn, const std::string& ip) {
  Exchange ex;
  char tmp[READ_CHUNK];
  while (size_t want = ex.wanted()) {
    size_t n = conn.read_some(tmp, want);
    if (n == 0) {
      ex.end_of_stream();
      break;
    }
    bool had_head = ex.head_done();
    ex.take(tmp, n);
    if (!had_head && ex.head_done()) conn.head_done();
  }
  std::string out = ex.reply(site, ip);
  conn.consumed = ex.consumed();
  if (!out.empty()) conn.write_all(out);
}

}  // namespace tovra::http
