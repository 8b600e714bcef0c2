// A file of the web folder changed while clients fetch it (a copy program overwriting
// the till's files during an update): every reply is one version of the file whole, or
// the connection is reset.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// One GET of `target`; a small receive window makes the server send the body in many
// pieces, as to a phone on a slow link.
Wire fetch(int port, const std::string& target, bool small_window) {
  asio::io_context io;
  tcp::socket s(io);
  s.open(tcp::v4());
  if (small_window) s.set_option(asio::socket_base::receive_buffer_size(4096));
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
  asio::write(s, asio::buffer("GET " + target + " HTTP/1.0\r\n\r\n"));
  std::string raw;
  bool reset = false;
  char buf[16384];
  for (;;) {
    boost::system::error_code ec;
    size_t n = s.read_some(asio::buffer(buf), ec);
    raw.append(buf, n);
    if (ec) {
      reset = ec != asio::error::eof;
      break;
    }
  }
  Wire w = parse_wire(std::move(raw));
  w.closed = true;
  w.reset = reset;
  return w;
}

void write_at_start(const std::filesystem::path& p, const std::string& data, int flags) {
  int fd = ::open(p.c_str(), O_WRONLY | flags);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
  ::close(fd);
}

struct Rewrite {
  const char* name;
  std::function<void(const std::filesystem::path&, const std::string&)> apply;
  // While it runs the file is empty or cut short for a moment, a state of its own.
  bool passes_through_prefixes;
};

class FileVersionsTest : public ServerTest {};

TEST_F(FileVersionsTest, AFileChangedWhileEightClientsFetchItIsNeverSentMixed) {
  const std::vector<Rewrite> rewrites = {
      {"rewritten in place", [](const auto& p, const auto& v) { write_at_start(p, v, 0); }, false},
      {"truncated and rewritten", [](const auto& p, const auto& v) { write_at_start(p, v, O_TRUNC); }, true},
      {"replaced by rename",
       [](const auto& p, const auto& v) {
         auto tmp = p;
         tmp += ".tmp";
         write_file(tmp, v);
         std::filesystem::rename(tmp, p);
       },
       false},
  };
  // Kept as a copy and sent from it; and too large to keep, read for every request.
  for (size_t size : {64 * 1024, 300 * 1024}) {
    const std::string a = script_bytes(size, 'a'), b = script_bytes(size, 'b');
    for (const auto& rw : rewrites) {
      SCOPED_TRACE(std::string(rw.name) + ", " + std::to_string(size) + " bytes");
      const auto file = web() / "app.js";
      write_file(file, a);
      std::atomic<bool> done{false};
      std::atomic<int> whole{0}, reset{0}, mixed{0};
      std::string example;
      std::mutex example_m;
      std::vector<std::thread> clients;
      for (int k = 0; k < 8; ++k)
        clients.emplace_back([&, small = k % 2 == 0] {
          while (!done) {
            Wire w = fetch(port(), "/app.js", small);
            if (w.reset || w.raw.empty()) {
              ++reset;
              continue;
            }
            bool one_version = w.body == a || w.body == b;
            if (rw.passes_through_prefixes)
              one_version = one_version || a.compare(0, w.body.size(), w.body) == 0 ||
                            b.compare(0, w.body.size(), w.body) == 0;
            if (w.status == 200 && one_version && w.header("Content-Length") == std::to_string(w.body.size())) {
              ++whole;
              continue;
            }
            ++mixed;
            std::lock_guard g(example_m);
            example = w.status_line + ", " + std::to_string(w.body.size()) + " bytes";
          }
        });
      // Bursts of changes closer than the file system's clock, and pauses between them.
      for (int round = 0; round < 40; ++round) {
        rw.apply(file, round % 2 ? a : b);
        std::this_thread::sleep_for(round % 3 == 2 ? 40ms : 1ms);
      }
      std::this_thread::sleep_for(60ms);
      done = true;
      for (auto& c : clients) c.join();
      EXPECT_EQ(mixed.load(), 0) << "for instance " << example;
      EXPECT_GT(whole.load(), 0) << reset.load() << " reset";
      // Once still, the file is served as it is now.
      EXPECT_TRUE(fetch(port(), "/app.js", true).body == a);
    }
  }
}

}  // namespace
}  // namespace tovra::testing
