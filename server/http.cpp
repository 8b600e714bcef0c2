/*
 * Turns the raw bytes of a request into checked values, and a Reply into the bytes to send.
 * HeadScanner finds where the head ends, parse_head then checks it and copies it into a Request,
 * and the Fields of that feed first_field, header_map and body_length. On the way out, frame_reply
 * asks compressible whether to compress, takes a ready gzip or calls gzip, and writes the head to
 * match the body chosen. The deflate pool behind gzip is the one changing state that calls share,
 * guarded by its mutex. For file paths, refused_rel judges the output of normalise_rel, so that
 * must run first.
 */
#include "server/http.h"

#include <zlib.h>

#include <array>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "common/text.h"

namespace tovra::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds capitals onto small letters ('A' 0x41 becomes 'a' 0x61), so one range
  // test covers both cases.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  // strchr also finds the terminating zero of its string, so a NUL byte would pass as a token
  // character without the second test.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_token(std::string_view s) {
  // Needed because the loop below would accept an empty string, and with it an empty method or
  // header name.
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

// A field value may hold visible characters, blanks, tabs and bytes from 0x80 on.
bool is_field_value(std::string_view s) {
  // The bytes are read as unsigned: as signed values, those from 0x80 on would be negative and
  // fail the test against 0x20. An empty value passes.
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// A request target: visible characters only (bytes from 0x80 on are taken literally).
bool is_target(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits the head into lines ending in LF, with an optional CR before it.
std::vector<std::string_view> head_lines(std::string_view head) {
  // The lines are views into `head`, so they hold only as long as its bytes do.
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < head.size()) {
    size_t nl = head.find('\n', pos);
    // A last line without a line feed runs to the end; pos then becomes size + 1, which ends the
    // loop.
    if (nl == std::string_view::npos) nl = head.size();
    std::string_view line = head.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

std::optional<size_t> HeadScanner::end(std::string_view buf) {
  // The head ends at the first empty line: "\n\n" or "\n\r\n". A line feed among the
  // last two bytes of the last look could not be judged then.
  size_t pos = seen_ >= 2 ? seen_ - 2 : 0;
  // Example: after "GET / HTTP/1.0\r\n\r" seen_ is 17. When "\n" arrives, the next look starts at
  // 15, finds the line feed there with "\r\n" behind it, and returns 18.
  seen_ = buf.size();
  while ((pos = buf.find('\n', pos)) != std::string_view::npos) {
    // Set once and kept over later looks, since overflow() measures the request line by it.
    if (first_newline_ == std::string_view::npos) first_newline_ = pos;
    if (pos + 1 < buf.size() && buf[pos + 1] == '\n') return pos + 2;
    if (pos + 2 < buf.size() && buf[pos + 1] == '\r' && buf[pos + 2] == '\n') return pos + 3;
    ++pos;
  }
  return std::nullopt;
}

// Relies on end() having looked at the same bytes first. Without a line feed so far, everything
// received counts as request line: 9000 such bytes give 414, while 70000 bytes with the first line
// feed at 20 give 431.
int HeadScanner::overflow(size_t size) const {
  if ((first_newline_ == std::string_view::npos ? size : first_newline_) > MAX_REQUEST_LINE) return 414;
  if (size > MAX_HEAD_BYTES) return 431;
  return 0;
}

std::variant<Request, int> parse_head(std::string_view head) {
  // Checked before the split, so the work and the list of lines stay bounded by the limit.
  if (head.size() > MAX_HEAD_BYTES) return 431;
  std::vector<std::string_view> lines = head_lines(head);
  // Drop the empty line that ends the head.
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return 400;

  // Request line: method, one blank, target, one blank, version.
  std::string_view rl = lines[0];
  if (rl.size() > MAX_REQUEST_LINE) return 414;
  size_t sp1 = rl.find(' ');
  if (sp1 == std::string_view::npos) return 400;
  size_t sp2 = rl.find(' ', sp1 + 1);
  // A third blank is refused too, so neither a doubled blank nor one after the version gets
  // through.
  if (sp2 == std::string_view::npos || rl.find(' ', sp2 + 1) != std::string_view::npos) return 400;
  Request r;
  std::string_view method = rl.substr(0, sp1);
  std::string_view target = rl.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = rl.substr(sp2 + 1);
  if (!is_token(method) || !is_target(target)) return 400;
  // The shape is tested before the number, to tell nonsense from a version that is merely not
  // served: "HTTP/2" gives 400 here, "HTTP/2.0" passes and gives 505 below.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
    return 400;
  if (version != "HTTP/1.0" && version != "HTTP/1.1") return 505;
  r.method = method;
  r.target = target;
  r.version = version;

  // The subtraction cannot wrap, as `lines` holds at least the request line here.
  if (lines.size() - 1 > MAX_FIELDS) return 431;
  for (size_t k = 1; k < lines.size(); ++k) {
    std::string_view line = lines[k];
    // A line folded onto the one before (obsolete) and a line without a colon are refused.
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return 400;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return 400;
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim_ows(line.substr(colon + 1));
    // The name is not trimmed, so a blank before the colon ("Host : x") fails the token test.
    if (!is_token(name) || !is_field_value(value)) return 400;
    // Copies, so that the Request does not depend on the buffer the head was read into.
    r.fields.emplace_back(std::string(name), std::string(value));
  }
  // This server reads bodies by Content-Length only; a transfer coding is not served.
  if (first_field(r.fields, "transfer-encoding")) return 501;
  return r;
}

std::optional<std::string> first_field(const Fields& f, std::string_view name) {
  for (const auto& [k, v] : f)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

std::map<std::string, std::string> header_map(const Fields& f) {
  std::map<std::string, std::string> h;
  // Later fields overwrite earlier ones, so for a repeated name this map and first_field can give
  // different values.
  for (const auto& [k, v] : f) h[ascii_lower(k)] = v;
  return h;
}

std::optional<size_t> body_length(const Fields& f) {
  std::optional<std::string> first;
  for (const auto& [k, v] : f) {
    if (!beast::iequals(k, "content-length")) continue;
    // The values are compared as text, so "5" beside "05" counts as a disagreement.
    if (!first) first = v;
    // Two headers that disagree leave the body's end unknown: invalid framing.
    else if (*first != v) return std::nullopt;
  }
  if (!first || first->empty()) return 0;
  size_t n = 0;
  for (char c : *first) {
    if (c < '0' || c > '9') return std::nullopt;  // a sign, a blank inside, letters
    n = n * 10 + static_cast<size_t>(c - '0');
    // Once over the limit, n is set back to 2000001 at each digit, so the multiplication cannot
    // overflow. The loop still runs to the end, so a letter after many digits is refused:
    // "3000000" gives 2000000, "3000000x" gives nullopt.
    if (n > MAX_BODY) n = MAX_BODY + 1;  // keeps the value bounded however long
  }
  return n > MAX_BODY ? MAX_BODY : n;
}

std::optional<Json> body_object(std::string_view body) {
  if (body.empty()) return Json::object();
  std::optional<Json> v = read_json(body, MAX_JSON_DEPTH);
  // Valid JSON of another kind, such as an array, is refused just like text that cannot be read.
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

namespace {

// Deflate states kept for reuse: setting one up allocates about 270 KB, and mapping and
// unmapping that for every compressed reply costs more than the compression itself.
class DeflatePool {
 public:
  ~DeflatePool() {
    for (z_stream* zs : free_) {
      deflateEnd(zs);
      delete zs;
    }
  }
  // Lends a state to one caller, who must hand it back through give(). A new one is set up outside
  // the lock, so other threads do not wait for its allocation.
  z_stream* take() {
    {
      std::lock_guard g(m_);
      if (!free_.empty()) {
        z_stream* zs = free_.back();
        free_.pop_back();
        // The reset happens on taking, not on giving, so a state may come back in any condition,
        // even after a failed deflate. It keeps the allocated memory; one that will not reset is
        // freed and replaced below.
        if (deflateReset(zs) == Z_OK) return zs;
        deflateEnd(zs);
        delete zs;
      }
    }
    auto* zs = new z_stream{};
    // In zlib's window argument, 15 is the largest window and the added 16 asks for a gzip wrapper
    // instead of the zlib one.
    if (deflateInit2(zs, 5, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete zs;
      throw std::runtime_error("zlib: deflateInit2 failed");
    }
    return zs;
  }
  void give(z_stream* zs) {
    {
      std::lock_guard g(m_);
      // At most KEEP idle states stay; with eight already waiting, a ninth is freed below, after
      // the lock is released.
      if (free_.size() < KEEP) {
        free_.push_back(zs);
        return;
      }
    }
    deflateEnd(zs);
    delete zs;
  }

 private:
  static constexpr size_t KEEP = 8;
  std::mutex m_;
  std::vector<z_stream*> free_;
};

DeflatePool& deflate_pool() {
  static DeflatePool pool;
  return pool;
}

}  // namespace

std::string gzip(std::string_view data) {
  z_stream* zs = deflate_pool().take();
  std::string out;
  try {
    // deflateBound gives the most this stream can produce, so a single deflate call with Z_FINISH
    // can complete. The allocation may throw, hence the catch that returns the state to the pool.
    out.resize(deflateBound(zs, static_cast<uLong>(data.size())) + 32);
  } catch (...) {
    deflate_pool().give(zs);
    throw;
  }
  zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs->avail_in = static_cast<uInt>(data.size());
  zs->next_out = reinterpret_cast<Bytef*>(out.data());
  zs->avail_out = static_cast<uInt>(out.size());
  int rc = deflate(zs, Z_FINISH);
  // avail_out must be read before give(), after which another thread may already be using the
  // state.
  out.resize(out.size() - zs->avail_out);
  deflate_pool().give(zs);
  // Thrown only after the state has gone back, so a failure does not lose it.
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate failed");
  return out;
}

bool compressible(size_t body_size, std::string_view accept_encoding, std::string_view ctype) {
  if (body_size <= 1500) return false;
  if (accept_encoding.find("gzip") == std::string_view::npos) return false;
  // Parameters are cut off, so "text/css; charset=utf-8" counts as "text/css". Without a
  // semicolon, find gives npos and the whole type is kept.
  std::string_view media = ctype.substr(0, ctype.find(';'));
  return media == "application/json" || media == "text/html" || media == "application/javascript" ||
         media == "text/css";
}

std::string server_header() { return std::string("VelmoraTovra ") + BOOST_BEAST_VERSION_STRING; }

std::string http_date(double epoch) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Fractions of a second are cut off: 784111777.9 gives "Sun, 06 Nov 1994 08:49:37 GMT". The
  // fixed name tables keep the text English whatever the locale.
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char b[40];
  std::snprintf(b, sizeof b, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return b;
}

Outgoing frame_reply(Reply r, std::string_view accept_encoding, bool head_only, const std::string& date) {
  SharedBytes shared = std::move(r.file);
  // `plain` is the uncompressed size, from the shared file, else the announced lengths, else the
  // body. It decides about compression even when no bytes are at hand.
  const size_t plain = shared ? shared.bytes.size() : r.lengths ? r.lengths->plain : r.body.size();
  bool zipped = compressible(plain, accept_encoding, r.ctype);
  size_t length = plain;
  if (zipped && r.lengths) {
    // The route gives a file's lengths only with its gzip's when the client takes gzip.
    if (!r.lengths->gz) throw std::logic_error("frame_reply: no gzip length");
    length = *r.lengths->gz;
  } else if (zipped && shared && r.gz) {
    shared = std::move(r.gz);
    length = shared.bytes.size();
  } else if (zipped) {
    // The file's bytes are read before `shared` lets go of them. From here on the reply owns its
    // body, so it is sent behind the head in `bytes`.
    r.body = gzip(shared ? shared.bytes : std::string_view(r.body));
    shared = {};
    length = r.body.size();
  }
  bhttp::response<bhttp::string_body> res;
  res.version(10);
  res.result(static_cast<unsigned>(r.code));
  res.insert(bhttp::field::server, server_header());
  res.insert(bhttp::field::date, date);
  res.insert(bhttp::field::content_type, r.ctype);
  res.insert(bhttp::field::content_length, std::to_string(length));
  res.insert("X-Content-Type-Options", "nosniff");
  if (zipped) res.insert(bhttp::field::content_encoding, "gzip");
  // insert adds and does not replace, so an extra header named like a fixed one goes out beside
  // it.
  for (const auto& [k, v] : r.extra) res.insert(k, v);
  std::ostringstream os;
  os << res.base();
  Outgoing out{os.str()};
  // Returning only here gives a HEAD the same Content-Length and Content-Encoding as the full
  // reply.
  if (head_only) return out;
  if (!shared) {
    out.bytes += r.body;
  } else if (shared.bytes.size() < SEND_APART) {
    out.bytes += shared.bytes;
  } else {
    out.body = std::move(shared);
  }
  return out;
}

std::string normalise_rel(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // A drive ("C:") stays in front, as Windows keeps it: no ".." removes it, so a path
  // that names a drive is still seen to name one.
  std::string prefix;
  if (path.size() >= 2 && path[1] == ':' && path[0] != '\\') {
    prefix = path.substr(0, 2);
    path.remove_prefix(2);
  }
  // Leading "/" are gone by now, so a root is either a backslash at the front or a separator after
  // the drive.
  bool rooted = !path.empty() && (path.front() == '\\' || path.front() == '/');
  std::vector<std::string_view> parts;
  size_t pos = 0;
  // With "<=" the last round may see an empty part at the very end, which is dropped.
  while (pos <= path.size()) {
    size_t sep = path.find_first_of("/\\", pos);
    if (sep == std::string_view::npos) sep = path.size();
    std::string_view part = path.substr(pos, sep - pos);
    pos = sep + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." that could not be resolved stays and is not removed by the next: "a/../../b"
      // becomes "../b", and "../../b" stays as it is. Under a root it vanishes: "C:/a/../../b"
      // becomes "C:/b".
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);  // ".." at the root stays at the root
      continue;
    }
    parts.push_back(part);
  }
  std::string out = prefix + (rooted ? "/" : "");
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

bool refused_rel(std::string_view rel) {
  // Looking at the front is enough, because normalise_rel leaves an unresolved ".." only there or
  // behind a drive, which the last test catches.
  if (rel.substr(0, 2) == "..") return true;
  if (!rel.empty() && rel.front() == '/') return true;
  if (rel.size() >= 2 && rel[1] == ':' && ((rel[0] | 0x20) >= 'a' && (rel[0] | 0x20) <= 'z')) return true;
  return false;
}

std::string last_component(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool photo_name_ok(std::string_view name) {
  // The ending is case-sensitive, so "a.JPG" is turned down.
  return name.size() >= 4 && name.substr(name.size() - 4) == ".jpg" && name.find(':') == std::string_view::npos;
}

std::string file_type(std::string_view name) {
  // The common web types; an unknown extension is plain bytes.
  static const std::map<std::string, std::string, std::less<>> table = {
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"mjs", "text/javascript"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"wav", "audio/x-wav"},
      {"webmanifest", "application/manifest+json"},
      {"webp", "image/webp"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"xml", "text/xml"},
  };
  std::string type = "application/octet-stream";
  std::string base = last_component(name);
  size_t dot = base.rfind('.');
  // A dot at the very start marks no extension, so ".css" stays plain bytes.
  if (dot != std::string::npos && dot > 0) {
    auto it = table.find(ascii_lower(base.substr(dot + 1)));
    if (it != table.end()) type = it->second;
  }
  // These endings override the table and, unlike it, are case-sensitive. compressible lists
  // application/javascript but not the table's text/javascript, so a ".js" file can be compressed
  // and a ".mjs" file is not.
  if (name.ends_with(".js")) type = "application/javascript";
  if (name.ends_with(".webmanifest") || name.ends_with("manifest.json")) type = "application/manifest+json";
  // Has to follow the overrides, as it tests their result; application/json gets no charset.
  if (type.starts_with("text/") || type == "application/javascript" || type == "application/manifest+json")
    type += "; charset=utf-8";
  return type;
}

std::string with_local_script(std::string page) {
  size_t at = page.find("<head>");
  // 6 is the length of the tag, so the script comes before everything else in the head. If the tag
  // has attributes or capitals, it does not match and the page comes back unchanged.
  if (at != std::string::npos) page.insert(at + 6, "<script>window.QX_LOCAL=1</script>");
  return page;
}

}  // namespace tovra::http
