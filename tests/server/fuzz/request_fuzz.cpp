// libFuzzer target over one request's whole path, through the code a connection runs:
// head, routes, POST framing, the API entry and the framed reply. The input is every
// byte the client sends before it closes.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "server/request_cycle.h"

namespace {

using namespace tovra;

struct World {
  World() {
    char tmpl[] = "/tmp/tovra-fuzz-XXXXXX";
    root = mkdtemp(tmpl);
    setenv("QX_TOVRA_DIR", (root / "data").c_str(), 1);
    std::filesystem::create_directories(root / "web" / "sub");
    std::ofstream(root / "web" / "index.html") << "<html><head></head><body>" << std::string(3000, 'x') << "</body>";
    std::ofstream(root / "web" / "app.js") << "let a = 1;";
    std::ofstream(root / "web" / "sub" / "m.webmanifest") << "{}";
    store = std::make_unique<Store>();
    std::ofstream(std::filesystem::path(store->photo_dir()) / "p.jpg") << "JPEG";
    content = std::make_unique<http::Content>(http::Content{*store, (root / "web").string(), store->photo_dir()});
  }
  ~World() {
    content.reset();
    store.reset();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
  std::unique_ptr<Store> store;
  std::unique_ptr<http::Content> content;
};

// Every reply is one whole HTTP/1.0 message whose Content-Length fits its body.
void check_reply(const std::string& out, bool head_only) {
  if (out.empty()) return;
  if (out.rfind("HTTP/1.0 ", 0) != 0) abort();
  size_t end = out.find("\r\n\r\n");
  if (end == std::string::npos) abort();
  size_t cl = out.find("\r\nContent-Length: ");
  if (cl == std::string::npos || cl > end) abort();
  size_t len = std::stoul(out.substr(cl + 18));
  size_t body = out.size() - end - 4;
  if (head_only ? body != 0 : body != len) abort();
}

// The request pushed in as a connection pushes what it reads (in pieces, so that the
// head is assembled across reads, then the end of the stream), and answered where the
// server answers it: an API call with the disk allowed to wait, any other request from
// what is at hand first, then from the disk.
std::string served(const http::Content& content, const uint8_t* data, size_t size) {
  http::RequestCycle ex;
  size_t at = 0;
  while (size_t want = ex.wanted()) {
    size_t n = std::min({want, size - at, size_t{997}});
    if (n == 0) {
      ex.end_of_stream();
      continue;
    }
    ex.take(reinterpret_cast<const char*>(data) + at, n);
    at += n;
  }
  http::WholeRequest req = ex.take_whole();
  std::optional<http::Outgoing> out =
      ex.calls_api() ? req.reply(content, "127.0.0.1", http::Disk::may_wait) : req.reply(content, "", http::Disk::at_hand);
  if (!out) out = req.reply(content, "", http::Disk::may_wait);
  if (!out) abort();  // a route that may wait for the disk always answers
  return out->bytes + std::string(out->body.bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  const std::string out = served(*world.content, data, size);
  bool head = size >= 5 && std::string_view(reinterpret_cast<const char*>(data), 5) == "HEAD ";
  // A HEAD that reached its route (200 or 404) has no body; refusals of the HTTP layer
  // before the route (400, 414, 431, 501, 505) keep theirs.
  bool routed = out.rfind("HTTP/1.0 200", 0) == 0 || out.rfind("HTTP/1.0 404", 0) == 0;
  check_reply(out, head && routed);
  return 0;
}
