#include "server/routes.h"

#include <boost/beast/http/status.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>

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

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

Reply bad_body() {
  Json o = Json::object();
  o["ok"] = false;
  o["error"] = "Səhv sorğu";
  return {400, json_text(o, JsonStyle::Ascii), "application/json", {}};
}

Reply json_reply(int code, const Json& o, Fields extra = {}) {
  return {code, json_text(o), "application/json; charset=utf-8", std::move(extra)};
}

// A refusal by the HTTP layer itself, before any route.
Reply layer_error(int code) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  return {code, std::string(reason.data(), reason.size()) + "\n", "text/plain; charset=utf-8", {}};
}

Reply failure_reply(const std::string& text) {
  Json o = Json::object();
  o["ok"] = false;
  o["error"] = text;
  return json_reply(500, o, {{"Cache-Control", "no-store"}});
}

Reply api_route(const Site& site, const Request& req, std::string leftover, Connection& conn,
                const std::string& ip) {
  std::optional<size_t> len = body_length(req.fields);
  if (!len) return bad_body();
  // Exactly the announced bytes (fewer when the client closes first); nothing past the cap.
  std::string body = std::move(leftover);
  size_t leftover_size = body.size();
  if (body.size() > *len) body.resize(*len);
  char buf[16384];
  while (body.size() < *len) {
    size_t n = conn.read_some(buf, std::min(sizeof buf, *len - body.size()));
    if (n == 0) break;
    body.append(buf, n);
  }
  conn.consumed = leftover_size <= *len && body.size() == *len && *len < MAX_BODY;
  std::optional<Json> obj = body_object(body);
  if (!obj) return bad_body();

  Headers headers = header_map(req.fields);
  try {
    auto [code, reply] = site.store.api(*obj, headers, ip);
    return json_reply(code, reply, {{"Cache-Control", "no-store"}});
  } catch (const std::exception& e) {
    return failure_reply(failure_text(e));
  } catch (...) {
    return failure_reply("Server xətası: Error: ");
  }
}

Reply photo_route(const Site& site, std::string_view path) {
  std::string name = last_component(path);
  if (photo_name_ok(name)) {
    fs::path p = fs::path(site.img_dir) / name;
    if (regular_file(p)) return {200, read_file(p), "image/jpeg", {{"Cache-Control", "max-age=86400"}}};
  }
  return {404, "", "text/plain", {}};
}

Reply ping_route(const Site& site) {
  Json o = Json::object();
  o["ok"] = true;
  o["app"] = "VelmoraTovra";
  o["biz"] = site.store.meta("biz");
  return json_reply(200, o);
}

Reply file_route(const Site& site, std::string_view path) {
  std::string rel = normalise_rel(path);
  if (refused_rel(rel)) return {404, "", "text/plain", {}};
  fs::path p = fs::path(site.web) / rel;
  if (!regular_file(p)) return {404, "Tapılmadı", "text/plain; charset=utf-8", {}};
  std::string body = read_file(p);
  if (rel == "index.html") body = with_local_script(std::move(body));
  return {200, std::move(body), file_type(rel), {{"Cache-Control", "no-cache"}}};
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
  return file_route(site, path);
}

}  // namespace

std::string failure_text(const std::exception& e) {
  return "Server xətası: " + failure_type_name(e) + ": " + e.what();
}

Reply route(const Site& site, const Request& req, std::string leftover, Connection& conn, const std::string& ip) {
  if (req.method == "POST") {
    // Only the API takes a body; any other POST is refused before its body is read.
    if (!path_of(req.target).ends_with("/api.php")) return {404, "{\"ok\":false}", "application/json", {}};
    return api_route(site, req, std::move(leftover), conn, ip);
  }
  if (req.method == "GET" || req.method == "HEAD") {
    conn.consumed = leftover.empty() && body_length(req.fields) == 0u;
    return get_route(site, req);
  }
  return layer_error(501);
}

void serve(const Site& site, Connection& conn, const std::string& ip) {
  std::string buf;
  char tmp[16384];
  std::optional<size_t> end;
  while (!(end = head_end(buf))) {
    if (int status = head_overflow(buf)) {
      conn.write_all(reply_bytes(layer_error(status), "", false, http_date(epoch_now())));
      return;
    }
    size_t n = conn.read_some(tmp, sizeof tmp);
    if (n == 0) {
      // The client ended its side before its head was complete.
      if (!buf.empty()) conn.write_all(reply_bytes(layer_error(400), "", false, http_date(epoch_now())));
      return;
    }
    buf.append(tmp, n);
  }
  conn.head_done();
  auto parsed = parse_head(std::string_view(buf).substr(0, *end));
  if (auto* status = std::get_if<int>(&parsed)) {
    conn.write_all(reply_bytes(layer_error(*status), "", false, http_date(epoch_now())));
    return;
  }
  const Request& req = std::get<Request>(parsed);
  Reply reply = route(site, req, buf.substr(*end), conn, ip);
  std::string accept = first_field(req.fields, "accept-encoding").value_or("");
  conn.write_all(reply_bytes(std::move(reply), accept, req.method == "HEAD", http_date(epoch_now())));
}

}  // namespace tovra::http
