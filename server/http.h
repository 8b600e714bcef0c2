#pragma once
// The HTTP pieces of the local web server that need no socket: reading a request head,
// the framing of a POST body, the reply bytes, compression, file paths and content
// types. Kept apart from the sockets so that the fuzzer and the tests reach them directly.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/json_read.h"

namespace tovra::http {

// Limits on what a client may send before its request is refused.
constexpr size_t MAX_REQUEST_LINE = 8192;   // longer: 414
constexpr size_t MAX_HEAD_BYTES = 65536;    // request line and header block; longer: 431
constexpr size_t MAX_FIELDS = 100;          // more header lines: 431
constexpr size_t MAX_BODY = 2000000;        // bytes of a POST body that are ever read
constexpr int MAX_JSON_DEPTH = JSON_MAX_DEPTH;  // nesting of a request body; deeper: 400

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;
  std::string version;
  Fields fields;  // names as sent, values without blanks at either end, in order
};

// Where the head of a request ends, as its bytes arrive in pieces. Each look takes only
// the bytes that came since the last (and the two before them, where the empty line may
// have begun), so a head sent a byte at a time costs time linear in its length.
class HeadScanner {
 public:
  // The offset just past the empty line that ends the head in `buf` (all bytes so far,
  // those of earlier looks unchanged), or nullopt while it has not come.
  std::optional<size_t> end(std::string_view buf);
  // The status that refuses the head of `size` bytes so far, after a look at them: 414
  // for an overlong request line, 431 for an overlong head, 0 while it may still grow.
  int overflow(size_t size) const;

 private:
  size_t seen_ = 0;
  size_t first_newline_ = std::string_view::npos;
};

// Parses a complete head (request line and header lines, with the empty line). A
// malformed head gives the status of the refusal: 400, 431 or 505.
std::variant<Request, int> parse_head(std::string_view head);

// The value of the first header of that name (case-insensitive), if any.
std::optional<std::string> first_field(const Fields& f, std::string_view name);

// The header map handed to the Store: lower-cased names, the last value of each.
std::map<std::string, std::string> header_map(const Fields& f);

// Length of a POST body by its Content-Length headers: 0 when there is none or it is
// empty, nullopt when the framing is invalid (not plain decimal digits, a sign, or two
// headers with different values), else the announced length cut to MAX_BODY.
std::optional<size_t> body_length(const Fields& f);

// The request object of a POST body, or nullopt when the body is unusable (not UTF-8, a
// byte-order mark, not JSON, nested too deep, or not an object). Empty gives {}.
std::optional<Json> body_object(std::string_view body);

// Bytes that many replies send at once (one version of a file): `owner` keeps them, and
// their descriptor, alive while a reply holds it.
struct SharedBytes {
  std::shared_ptr<const void> owner = nullptr;  // none: no such bytes
  std::string_view bytes;
  int fd = -1;  // a sealed copy of `bytes` to send from instead (Linux), or -1
  explicit operator bool() const { return owner != nullptr; }
};

// A shared body shorter than this is copied behind the head of each reply (one write, and
// at most this much per connection); a longer one is sent from the shared bytes.
constexpr size_t SEND_APART = 16 * 1024;

// The lengths of a file's bytes and of their gzip (when made): all the head of a reply
// needs of a version it does not send.
struct BodyLengths {
  size_t plain = 0;
  std::optional<size_t> gz;
};

// One reply, before compression and framing.
struct Reply {
  int code = 200;
  std::string body;
  std::string ctype;
  Fields extra;  // further headers, in order, after the fixed ones
  // A file's version, sent in place of `body` (then empty), and its gzip when that is
  // made already; both shared with every other reply that sends them.
  SharedBytes file = {};
  SharedBytes gz = {};
  // A HEAD's reply to a file: the lengths of its body (then neither `body` nor `file`).
  std::optional<BodyLengths> lengths = {};
};

// A reply ready to go, the one form it takes from its route to the socket: `bytes` (the
// head, and a body made for this reply or short), then `body`, shared, when it has an
// owner.
struct Outgoing {
  std::string bytes;
  SharedBytes body = {};
};

// gzip (RFC 1952) of the bytes at zlib level 5.
std::string gzip(std::string_view data);

// Whether a reply body goes out compressed: longer than 1500 bytes, "gzip" in the
// request's Accept-Encoding (case-sensitive) and one of the four compressed text types.
bool compressible(size_t body_size, std::string_view accept_encoding, std::string_view ctype);

// A reply framed to go: HTTP/1.0 status line, Server and Date, then Content-Type,
// Content-Length, X-Content-Type-Options, Content-Encoding when compressed, the extra
// headers, and the body unless `head_only` (a long shared file's body apart, sent after
// the head from its shared bytes). `date` is the text of the Date header.
Outgoing frame_reply(Reply r, std::string_view accept_encoding, bool head_only, const std::string& date);

// The Server header: "VelmoraTovra" and the HTTP layer's version word.
std::string server_header();
// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT") of an instant.
std::string http_date(double epoch);

// The file part of a GET path, normalised the Windows way ("/" and "\" both separate,
// "." and empty parts dropped, ".." takes the part before it); "." when nothing is left.
std::string normalise_rel(std::string_view path);
// Whether a normalised file path must not be opened: it climbs out ("..", or any name
// beginning with two dots), is rooted, or names a drive.
bool refused_rel(std::string_view rel);
// Whether a photo name may be looked up in the photo folder.
bool photo_name_ok(std::string_view name);
// The last component of a path (behind its last "/" or "\").
std::string last_component(std::string_view path);

// The Content-Type of a file of the web folder, by its name.
std::string file_type(std::string_view name);

// The start page with the local-mode script behind its first exact "<head>".
std::string with_local_script(std::string page);

}  // namespace tovra::http
