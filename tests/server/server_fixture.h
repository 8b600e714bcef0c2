#pragma once
// Server tests: the real server on a free loopback port and a raw HTTP client.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/server.h"
#include "tests/support/fixture.h"
#include "tests/support/process_info.h"

namespace tovra::testing {

// One reply as it came over the wire.
struct Wire {
  std::string raw;          // every byte received until the server closed
  bool closed = false;      // the server ended the connection (EOF or reset)
  bool reset = false;       // ended by a reset
  int status = 0;           // 0 when no status line came
  std::string status_line;  // without CRLF
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
  // The header names in the order received.
  std::vector<std::string> header_names() const;
};

// Splits raw reply bytes into status line, headers and body.
Wire parse_wire(std::string raw);

// Sends `request` to 127.0.0.1:`port` and reads until the server closes (or `wait` runs
// out, when `closed` stays false). `half_close` ends the sending side after the request.
Wire send_raw(int port, const std::string& request, std::chrono::milliseconds wait = std::chrono::seconds(5),
              bool half_close = false);
// The same to `host`.
Wire send_raw_to(const boost::asio::ip::address& host, int port, const std::string& request,
                 std::chrono::milliseconds wait = std::chrono::seconds(5), bool half_close = false);
// A GET (or another method) without a body.
Wire get(int port, const std::string& target, const std::string& method = "GET",
         const std::vector<std::string>& headers = {});
// A POST with a JSON body and its Content-Length.
Wire post(int port, const std::string& target, const std::string& body,
          const std::vector<std::string>& headers = {});

// Waits until the server has closed the socket (EOF or reset); false when `wait` runs
// out first. Bytes that come before land in `got`.
bool closed_by_server(boost::asio::ip::tcp::socket& s, std::chrono::milliseconds wait, std::string* got = nullptr);

// Whether `pred` holds within `wait` (asked every 5 ms).
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// gunzip of a gzip body.
std::string gunzip(const std::string& data);

// Distinct bytes at every offset, so that a reply with a piece moved or missing differs;
// two seeds differ at every line.
std::string script_bytes(size_t n, char seed);

// Writes a file, making its folders.
void write_file(const std::filesystem::path& p, const std::string& data);

// A sandboxed Store with a web folder of its own and a running Server. The shop the
// tests log in to is made by make_shop() through the local set-up: owner Aysel, phone
// 994501234567, password "sirr123", owner PIN "1234", shop name "Dadlı Büfə".
class ServerTest : public ShopTest {
 protected:
  ShopOptions options() const override {
    ShopOptions o;
    o.in_setup = false;
    o.set_up_locally = true;
    o.log_in = false;
    o.seed.phone = "994501234567";
    o.seed.password = "sirr123";
    o.seed.owner_pin = "1234";
    o.seed.biz = "Dadlı Büfə";
    o.seed.owner = "Aysel";
    return o;
  }
  void SetUp() override;
  void TearDown() override;
  // (Re)starts the server with these limits (and web folder, the sandbox's when empty).
  void restart(ServerLimits limits = {}, std::optional<std::string> web = std::nullopt);
  int port() const { return server_->port; }
  std::filesystem::path web() const { return web_->path(); }
  std::filesystem::path img() const { return store_->photo_dir(); }

  std::unique_ptr<TempDir> web_;
  std::unique_ptr<Server> server_;
};

}  // namespace tovra::testing
