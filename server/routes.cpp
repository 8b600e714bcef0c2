#include "server/routes.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "common/api_error.h"
#include "common/json_text.h"
#include "platform/utf8_path.h"
#include "server/resolved_paths.h"
#include "store/meta_keys.h"

namespace tovra::http {

namespace fs = std::filesystem;

struct ContentCache {
  FileCache files;
  ResolvedPaths resolved;

  // Every change of the database, the shop name's included, moves the connection's
  // change count; while it stands still, the ping body made last is still right. The
  // count it was made at is written around the body's exchange (-1 while that runs), so
  // a reader that sees the same count before and after has the matching body. A new body
  // is kept only when its text differs; the old ones stay until the content goes (the name
  // changes a handful of times in a shop's life).
  std::mutex ping_m;
  std::atomic<int64_t> ping_changes{-1};
  std::atomic<const std::string*> ping{nullptr};
  std::vector<std::unique_ptr<const std::string>> pings;
};

std::shared_ptr<ContentCache> Content::make_content_cache() { return std::make_shared<ContentCache>(); }

FileCache& Content::files() const { return cache->files; }

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

Reply bad_body() { return {400, json_text(error_body("Səhv sorğu"), JsonStyle::Ascii), "application/json", {}}; }

namespace {

Reply json_reply(int code, const Json& o, Fields extra = {}) {
  return {code, json_text(o), "application/json; charset=utf-8", std::move(extra)};
}

Reply failure_reply(const std::string& text) { return json_reply(500, error_body(text), {{"Cache-Control", "no-store"}}); }

// The reply that sends the file at `p` as `stamp` finds it: the version at hand, or one
// read as `kind()` tells, with its gzip where compression applies; nullopt when the file
// must be read or compressed first and `disk` does not let the route wait for that. A
// HEAD's reply carries only the lengths, remembered from the version that GET shares,
// so a HEAD reads and compresses a file no more often than a GET does.
template <class Kind>
std::optional<Reply> file_reply(const Content& content, const fs::path& p, const FileStamp& stamp, Kind kind,
                                std::string_view accept, Disk disk, bool head, Fields extra) {
  FileCache& files = content.cache->files;
  if (head) {
    FileKind k = kind();
    std::optional<BodyLengths> l = files.lengths(p, stamp);
    if (l && (l->gz || !compressible(l->plain, accept, k.ctype)))
      return Reply{200, {}, std::move(k.ctype), std::move(extra), {}, {}, l};
  }
  std::shared_ptr<FileVersion> v = files.find(p, stamp);
  if (!v && disk == Disk::at_hand) return std::nullopt;
  if (!v) v = files.get(p, kind());
  Reply r{200, {}, v->ctype(), std::move(extra)};
  if (compressible(v->bytes().size(), accept, v->ctype())) {
    const std::string* gz = v->gz();
    if (!gz && disk == Disk::at_hand) return std::nullopt;
    if (!gz) gz = &files.gzip_of(*v);
    r.gz = SharedBytes{v, *gz, -1};
  }
  if (head) {
    files.remember_lengths(p, *v);
    r.lengths = v->lengths();
    r.gz = {};
    return r;
  }
  // Every reply shares the version, and holds it (and its sealed copy) while it is sent.
  r.file = SharedBytes{v, v->bytes(), v->fd()};
  return r;
}

// A regular file of a folder a route serves, by the path its links resolve to.
struct FileInside {
  fs::path path;
  FileStamp stamp;
};

// The file `rel` names in `folder`; nullopt when there is none, or when a link leads
// out of the folder (it is answered as a missing file: nothing outside is opened).
std::optional<FileInside> file_inside(const Content& content, const fs::path& folder, std::string_view rel) {
  fs::path p = folder / platform::path_from_utf8(rel);
  FileStamp stamp = stamp_of(p);
  if (!stamp.regular) return std::nullopt;
  std::optional<fs::path> real = content.cache->resolved.inside(folder, p, stamp);
  if (!real) return std::nullopt;
  return FileInside{std::move(*real), stamp};
}

std::optional<Reply> photo_route(const Content& content, std::string_view path, Disk disk, bool head) {
  std::string name = last_component(path);
  if (photo_name_ok(name)) {
    std::optional<FileInside> f = file_inside(content, platform::path_from_utf8(content.img_dir), name);
    // Never compressed, and not kept: clients keep a photo for a day themselves.
    if (f)
      return file_reply(content, f->path, f->stamp, [] { return FileKind{"image/jpeg", false, false}; }, "", disk, head,
                        {{"Cache-Control", "max-age=86400"}});
  }
  return Reply{404, "", "text/plain", {}};
}

std::string ping_body(Store& store) {
  Json o = Json::object();
  o["ok"] = true;
  o["app"] = "VelmoraTovra";
  o["biz"] = store.meta(meta_key::BIZ);
  return json_text(o);
}

Reply ping_route(const Content& content) {
  const char* ctype = "application/json; charset=utf-8";
  ContentCache& cache = *content.cache;
  // Read without the Store lock: a ping is answered while an action holds it.
  const int64_t changes = content.store.total_changes();
  if (cache.ping_changes.load() == changes) {
    const std::string* body = cache.ping.load();
    if (body && cache.ping_changes.load() == changes) return {200, *body, ctype, {}};
  }
  // Counted before the read: a change that comes between them makes the next ping read again.
  std::string body = ping_body(content.store);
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

std::optional<Reply> file_route(const Content& content, std::string_view path, std::string_view accept, Disk disk,
                                bool head) {
  std::string rel = normalise_rel(path);
  if (refused_rel(rel)) return Reply{404, "", "text/plain", {}};
  std::optional<FileInside> f = file_inside(content, platform::path_from_utf8(content.web), rel);
  if (!f) return Reply{404, "Tapılmadı", "text/plain; charset=utf-8", {}};
  return file_reply(content, f->path, f->stamp, [&] { return FileKind{file_type(rel), rel == "index.html"}; }, accept,
                    disk, head, {{"Cache-Control", "no-cache"}});
}

}  // namespace

Reply api_reply(const Content& content, const Request& req, std::string& body, const std::string& ip) {
  std::optional<Json> obj = body_object(body);
  if (!obj) return bad_body();
  // The parsed object is all the API needs: the text's memory goes back at once.
  std::string().swap(body);

  Headers headers = header_map(req.fields);
  try {
    auto [code, reply] = content.store.api(*obj, headers, ip);
    return json_reply(code, reply, {{"Cache-Control", "no-store"}});
  } catch (const std::exception& e) {
    return failure_reply(failure_text(e));
  } catch (...) {
    return failure_reply(failure_text());
  }
}

std::optional<Reply> get_route(const Content& content, const Request& req, Disk disk) {
  std::string path(path_of(req.target));
  if (path.empty() || path == "/") path = "/index.html";
  if (path.rfind("/kassa/", 0) == 0) {
    path.erase(0, 6);
    if (path == "/") path = "/index.html";
  }
  const bool head = req.method == "HEAD";
  if (path.rfind("/m/img/", 0) == 0) return photo_route(content, path, disk, head);
  if (path == "/ping") return ping_route(content);
  return file_route(content, path, first_field(req.fields, "accept-encoding").value_or(""), disk, head);
}

}  // namespace tovra::http
