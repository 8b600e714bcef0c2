/*
 * Gives the server tests a plain TCP client, some file and data helpers, and the set-up of a
 * running server. get and post build a request as text and pass it through send_raw to
 * send_raw_to, which collects bytes until the server closes or time runs out, and parse_wire then
 * splits them into a Wire. The client corrects nothing, so tests can send malformed requests and
 * see the exact reply. ServerTest builds a Server on the test's store and a temporary web folder,
 * and must drop it before either of them.
 */
#include "tests/server/server_fixture.h"

#include <zlib.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <stdexcept>

#include "common/clock.h"
#include "tests/support/socket_wait.h"

namespace tovra::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Compares names with their case and returns the first match, so a test also notices a header
// written in other letters.
std::optional<std::string> Wire::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::vector<std::string> Wire::header_names() const {
  std::vector<std::string> out;
  for (const auto& kv : headers) out.push_back(kv.first);
  return out;
}

Wire parse_wire(std::string raw) {
  Wire w;
  w.raw = std::move(raw);
  size_t end = w.raw.find("\r\n\r\n");
  // Without the blank line that ends the head there is nothing to split, so only raw is filled in.
  if (end == std::string::npos) return w;
  std::string head = w.raw.substr(0, end);
  w.body = w.raw.substr(end + 4);
  size_t pos = 0;
  bool first = true;
  // The last line has no line end of its own. There nl becomes head.size() and pos goes 2 beyond
  // it, which ends the loop.
  while (pos <= head.size()) {
    size_t nl = head.find("\r\n", pos);
    if (nl == std::string::npos) nl = head.size();
    std::string line = head.substr(pos, nl - pos);
    pos = nl + 2;
    if (first) {
      w.status_line = line;
      // In "HTTP/1.0 200 OK" the code is the three characters from position 9, hence the least
      // length of 12.
      if (line.size() >= 12 && line.rfind("HTTP/", 0) == 0) w.status = std::stoi(line.substr(9, 3));
      first = false;
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string v = line.substr(colon + 1);
    // Takes off one blank and no more, so extra blanks stay visible in the value.
    if (!v.empty() && v.front() == ' ') v.erase(0, 1);
    w.headers.emplace_back(line.substr(0, colon), v);
  }
  return w;
}

Wire send_raw(int port, const std::string& request, std::chrono::milliseconds wait, bool half_close) {
  return send_raw_to(asio::ip::make_address_v4("127.0.0.1"), port, request, wait, half_close);
}

Wire send_raw_to(const asio::ip::address& host, int port, const std::string& request, std::chrono::milliseconds wait,
                 bool half_close) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({host, static_cast<unsigned short>(port)});
  boost::system::error_code ec;
  asio::write(s, asio::buffer(request), ec);  // the server may refuse before all is sent
  if (half_close) s.shutdown(tcp::socket::shutdown_send, ec);
  std::string raw;
  bool closed = false, reset = false;
  // One deadline for the whole reply, so a server that sends a byte now and then cannot stretch
  // the wait.
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (!wait_readable(s, left)) break;
    size_t n = s.read_some(asio::buffer(buf), ec);
    if (ec) {
      closed = true;
      // An end of file is an orderly close. Other errors mean that the connection was broken off,
      // and running out of time leaves both flags false.
      reset = ec != asio::error::eof;
      break;
    }
    raw.append(buf, n);
  }
  Wire w = parse_wire(std::move(raw));
  w.closed = closed;
  w.reset = reset;
  return w;
}

Wire get(int port, const std::string& target, const std::string& method, const std::vector<std::string>& headers) {
  std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  // The extra headers go out in the order given, repeated ones included, which the tests on first
  // and last values depend on.
  for (const auto& h : headers) req += h + "\r\n";
  req += "\r\n";
  return send_raw(port, req);
}

Wire post(int port, const std::string& target, const std::string& body, const std::vector<std::string>& headers) {
  std::string req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  for (const auto& h : headers) req += h + "\r\n";
  // The length counts bytes, not letters, so UTF-8 bodies are announced correctly.
  req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return send_raw(port, req);
}

bool closed_by_server(tcp::socket& s, std::chrono::milliseconds wait, std::string* got) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!wait_readable(s, left)) return false;
    boost::system::error_code ec;
    size_t n = s.read_some(asio::buffer(buf), ec);
    // A reset counts as closed too. On false, got still holds what came before the time ran out.
    if (ec) return true;
    if (got) got->append(buf, n);
  }
}

std::string gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is the largest window, and adding 16 makes zlib accept the gzip format and nothing else.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Data cut short ends here too: with no input left inflate reports Z_BUF_ERROR, so the loop
    // cannot run forever.
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("not gzip");
    }
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc != Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

std::string script_bytes(size_t n, char seed) {
  std::string s;
  // The rising number makes the lines differ, so a piece lost, repeated or swapped in transit
  // shows. For n = 8 and seed a the text is 0a; and 1a; with their line ends.
  for (size_t k = 0; s.size() < n; ++k) s += std::to_string(k) + seed + ";\n";
  s.resize(n);
  return s;
}

void write_file(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  // Binary mode keeps the bytes as given. An existing file is replaced, and the stream is closed
  // on return, so a request right after sees the whole content.
  std::ofstream f(p, std::ios::binary);
  f << data;
}

void ServerTest::SetUp() {
  ShopTest::SetUp();
  web_ = std::make_unique<TempDir>();
  // Comes before restart(), which dereferences store_.
  store();
  restart();
}

void ServerTest::TearDown() {
  // The server goes first because it still uses the store and the web folder.
  server_.reset();
  web_.reset();
  ShopTest::TearDown();
}

void ServerTest::restart(ServerLimits limits, std::optional<std::string> web) {
  server_.reset();
  // Port 0 lets the system choose a free port, so tests must ask port() again after a restart. The
  // old server is gone by now, and two never share the store.
  server_ = std::make_unique<Server>(*store_, 0, web ? web : std::optional<std::string>(web_->str()), limits);
  server_->start();
}

}  // namespace tovra::testing
