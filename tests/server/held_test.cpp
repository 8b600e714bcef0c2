// Clients that connect and say nothing: they neither starve real requests nor pile up
// threads, and they are dropped after the read timeout.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/server/server_fixture.h"
#include "tests/support/process_info.h"
#include "tests/support/socket_wait.h"

namespace tovra::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::vector<std::unique_ptr<tcp::socket>> open_idle(asio::io_context& ioc, int port, int n) {
  std::vector<std::unique_ptr<tcp::socket>> out;
  for (int k = 0; k < n; ++k) {
    auto s = std::make_unique<tcp::socket>(ioc);
    s->connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)});
    out.push_back(std::move(s));
  }
  return out;
}

using HeldTest = ServerTest;

TEST_F(HeldTest, FiveHundredIdleConnectionsDoNotDelayARequest) {
  asio::io_context ioc;
  auto idle = open_idle(ioc, port(), 500);
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 500; }, 5s))
      << server_->active_connections();
  auto t0 = std::chrono::steady_clock::now();
  Wire w = get(port(), "/ping");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(w.status, 200);
  EXPECT_LT(took, 1s);
  idle.clear();
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 0; }, 5s));
}

TEST_F(HeldTest, IdleConnectionsAreDroppedAfterTheReadTimeout) {
  restart(ServerLimits{300ms, 64});
  asio::io_context ioc;
  auto idle = open_idle(ioc, port(), 20);
  auto t0 = std::chrono::steady_clock::now();
  for (auto& s : idle) {
    std::string got;
    EXPECT_TRUE(closed_by_server(*s, 3s, &got));
    EXPECT_EQ(got, "") << "dropped without a reply";
  }
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
}

TEST_F(HeldTest, AHeadTrickledSlowerThanTheTimeoutIsDropped) {
  restart(ServerLimits{300ms, 64});
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port())});
  // One byte every 100 ms never leaves the connection idle for a whole timeout, but
  // the head as a whole must arrive within it.
  auto t0 = std::chrono::steady_clock::now();
  std::string line = "GET /ping HTTP/1.1\r\nX-Slow: " + std::string(100, 'a');
  bool dropped = false;
  for (char c : line) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(&c, 1), ec);
    if (ec || closed_by_server(s, 100ms)) {
      dropped = true;
      break;
    }
  }
  EXPECT_TRUE(dropped);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

TEST_F(HeldTest, ThreadsStayUnderTheCapHoweverManyConnectionsArrive) {
  const int cap = 16;
  restart(ServerLimits{2s, cap});
  int base = thread_count();
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  int most_threads = 0, most_active = 0;
  for (int k = 0; k < 200; ++k) {
    auto more = open_idle(ioc, port(), 1);
    idle.push_back(std::move(more.front()));
    most_threads = std::max(most_threads, thread_count());
    most_active = std::max(most_active, server_->active_connections());
  }
  for (int k = 0; k < 50; ++k) {
    most_threads = std::max(most_threads, thread_count());
    most_active = std::max(most_active, server_->active_connections());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(most_active, cap);
  EXPECT_LE(most_threads, base + cap);
  // Once the idle clients go, the queue drains and a request is served.
  idle.clear();
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get(port(), "/ping").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST_F(HeldTest, RequestsQueuedBehindAFullCapAreServedWhenSlotsFree) {
  restart(ServerLimits{200ms, 4});
  asio::io_context ioc;
  auto idle = open_idle(ioc, port(), 8);
  // The idle ones time out in turn; the request behind them then gets its reply.
  Wire w = get(port(), "/ping");
  EXPECT_EQ(w.status, 200);
}

}  // namespace
}  // namespace tovra::testing
