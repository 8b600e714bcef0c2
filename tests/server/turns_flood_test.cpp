// Turns per device on the real server: a till's request goes ahead of log-ins queued from
// many addresses and of one device's many requests, and a request whose client is gone
// is dropped before it runs. The Store lock is held by the test while requests pile up,
// so the order they run in is the server's, not the network's.
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/loopback_clients.h"
#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string api_post(const std::string& body, const std::string& headers = "") {
  return "POST /kassa/api.php HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A log-in with the shop's phone and a wrong password: the password is hashed, and the
// failure is written as an attempt.
std::string failed_login() { return api_post(R"({"a": "login", "phone": "994501234567", "pass": "wrong"})"); }

// Sends a whole request from `from` and leaves the connection open.
std::unique_ptr<tcp::socket> send_open(asio::io_context& ioc, int port, const std::string& from,
                                       const std::string& request) {
  auto s = connect_from(ioc, port, from);
  asio::write(*s, asio::buffer(request));
  return s;
}

// Closes with a reset, as a client that gives up does when it has unread bytes.
void reset(tcp::socket& s) {
  s.set_option(asio::socket_base::linger(true, 0));
  s.close();
}

class TurnsFloodTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    make_shop();
  }
  std::int64_t attempts() { return count("SELECT COUNT(*) FROM attempts"); }
};

TEST_F(TurnsFloodTest, RequestsWhoseClientsResetAreDroppedBeforeTheyRun) {
  const std::int64_t before = attempts();
  std::unique_lock lock(store().lock());
  asio::io_context ioc;
  // One address: one of its log-ins runs (and waits for the Store), the others queue.
  std::vector<std::unique_ptr<tcp::socket>> clients;
  for (int k = 0; k < 4; ++k) clients.push_back(send_open(ioc, port(), "127.0.4.1", failed_login()));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 4; }, 5s));
  for (auto& c : clients) reset(*c);
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 1; }, 5s))
      << "queued requests of clients that are gone still hold their connections: "
      << server_->active_connections();
  lock.unlock();
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 0; }, 10s));
  EXPECT_EQ(attempts() - before, 1) << "only the one that ran before its client left was served";
}

TEST_F(TurnsFloodTest, ATillsSaleRunsBeforeLogInsQueuedFromManyAddresses) {
  TillClient till(port(), "127.0.0.1");
  ASSERT_EQ(till.login().status, 200);
  ASSERT_EQ(till.boot().status, 200);
  const std::int64_t before = attempts();
  std::unique_lock lock(store().lock());
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> logins;
  for (int k = 1; k <= 12; ++k) logins.push_back(send_open(ioc, port(), loopback(5, k), failed_login()));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 12; }, 5s));
  Wire sale;
  std::int64_t attempts_before_sale = -1;
  std::thread till_thread([&] {
    sale = till.sync_one_sale("turnsale00000001");
    attempts_before_sale = attempts() - before;
  });
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 13; }, 5s));
  lock.unlock();
  till_thread.join();
  EXPECT_EQ(sale.status, 200) << sale.raw.substr(0, 300);
  // The log-in that held the one thread unknown addresses share, and the few that took
  // the Store lock before the sale's thread (the lock is not handed over in turn) or ran
  // while the reply was read; not the dozen queued before the sale.
  EXPECT_LE(attempts_before_sale, 4) << "the sale waited behind the log-ins";
  ASSERT_TRUE(eventually([&] { return answered_or_closed(logins) == 12; }, 30s)) << "the log-ins were served after it";
}

TEST_F(TurnsFloodTest, ADevicesManyRequestsTakeOneTurnEachRound) {
  TillClient flood(port(), "127.0.6.1"), till(port(), "127.0.0.1");
  ASSERT_EQ(flood.login().status, 200);
  ASSERT_EQ(flood.boot().status, 200);
  ASSERT_EQ(till.login().status, 200);
  ASSERT_EQ(till.boot().status, 200);
  const std::string token = flood.token();
  std::unique_lock lock(store().lock());
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> boots;
  // One session from 16 addresses, four connections each.
  for (int k = 0; k < 64; ++k)
    boots.push_back(send_open(ioc, port(), loopback(6, 1 + k % 16), api_post(R"({"a": "boot"})", "X-Token: " + token + "\r\n")));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 64; }, 5s));
  Wire sale;
  int boots_before_sale = -1;
  std::thread till_thread([&] {
    sale = till.sync_one_sale("turnsale00000002");
    boots_before_sale = answered_or_closed(boots);
  });
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 65; }, 5s));
  lock.unlock();
  till_thread.join();
  EXPECT_EQ(sale.status, 200) << sale.raw.substr(0, 300);
  // The three of its requests that held threads, and those that took the Store lock
  // before the sale's thread (the lock is not handed over in turn, and a boot is brief)
  // or ran while the reply was read; not all 64 queued before the sale. The count is
  // taken once the reply is back: on a machine busy with other tests, 54 boots were
  // served by then in one run (3 to 11 in six runs on a quiet one), so the bound leaves room.
  EXPECT_LE(boots_before_sale, 56) << "the sale waited behind one device's requests";
  ASSERT_TRUE(eventually([&] { return answered_or_closed(boots) == 64; }, 30s));
}

}  // namespace
}  // namespace tovra::testing
