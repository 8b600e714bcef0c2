// libFuzzer target over one request's whole path: head, routes, POST framing, the API
// entry and the reply. The input is every byte the client sends before it closes.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "server/request_cycle.h"

namespace {

using namespace tovra;

class MemoryConnection : public http::Connection {
 public:
  MemoryConnection(const uint8_t* data, size_t size) : data_(reinterpret_cast<const char*>(data)), size_(size) {}
  size_t read_some(char* p, size_t n) override {
    // Small pieces, so the head is assembled across reads as from a socket.
    size_t take = std::min({n, size_ - pos_, size_t{997}});
    std::copy(data_ + pos_, data_ + pos_ + take, p);
    pos_ += take;
    return take;
  }
  void write_all(std::string_view bytes) override { out.append(bytes); }
  std::string out;

 private:
  const char* data_;
  size_t size_;
  size_t pos_ = 0;
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  MemoryConnection conn(data, size);
  try {
    http::serve(*world.content, conn, "127.0.0.1");
  } catch (const http::Timeout&) {
    abort();  // a memory connection never goes quiet
  }
  bool head = size >= 5 && std::string_view(reinterpret_cast<const char*>(data), 5) == "HEAD ";
  // A HEAD that reached its route (200 or 404) has no body; refusals of the HTTP layer
  // before the route (400, 414, 431, 501, 505) keep theirs.
  bool routed = conn.out.rfind("HTTP/1.0 200", 0) == 0 || conn.out.rfind("HTTP/1.0 404", 0) == 0;
  check_reply(conn.out, head && routed);
  return 0;
}
