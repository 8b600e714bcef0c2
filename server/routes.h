#pragma once
// The routes of a request that the HTTP layer has framed: the API, photos, ping and the
// web folder's files, and what they serve from.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/api_error.h"
#include "server/file_cache.h"
#include "server/http.h"
#include "store/store.h"

namespace tovra::http {

struct ContentCache;

// What the routes serve: the Store (API, ping, photo folder) and the web folder, with
// the copies of small files and of the shop name that spare a disk read or the Store lock.
struct Content {
  Store& store;
  std::string web;
  std::string img_dir;
  std::shared_ptr<ContentCache> cache = make_content_cache();

  static std::shared_ptr<ContentCache> make_content_cache();
  // The versions of the files these routes send.
  FileCache& files() const;
};

// The error text of the 500 reply to a failure of the API (common/api_error.h).
using tovra::failure_text;

// The path of a request target: up to its first "?".
std::string_view path_of(std::string_view target);

// The 400 reply to a request body the API cannot use.
Reply bad_body();

// The API's reply to the body of a POST; the body's text is freed once it is parsed.
Reply api_reply(const Content& content, const Request& req, std::string& body, const std::string& ip);

// Whether a route may wait for the disk (read a file, wait for it to hold still, compress
// it), or must answer from what is at hand.
enum class Disk { may_wait, at_hand };
// The reply to a GET or HEAD: the start page, a file, a photo or the ping; nullopt when
// `disk` is at_hand and the file must be read or compressed first.
std::optional<Reply> get_route(const Content& content, const Request& req, Disk disk);

}  // namespace tovra::http
