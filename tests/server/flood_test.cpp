// A device on the shop's network that floods the server from many addresses: bodies
// that hold the body memory, bodies that are slow to parse, connections that fill the
// slots, from a few addresses or from many holding a few each. A till's log-in, boot and
// sale, and its ping, are answered all the same.

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "server/admission.h"
#include "tests/server/loopback_clients.h"
#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// The till logs in, boots and uploads a sale; each answered with 200.
void till_day(int port, const std::string& sale_id, const std::string& from = "127.0.0.1") {
  TillClient till(port, from);
  Wire login = till.login();
  ASSERT_EQ(login.status, 200) << login.raw.substr(0, 300);
  Wire boot = till.boot();
  EXPECT_EQ(boot.status, 200) << boot.raw.substr(0, 300);
  Wire sync = till.sync_one_sale(sale_id);
  EXPECT_EQ(sync.status, 200) << sync.raw.substr(0, 300);
  EXPECT_NE(sync.body.find(sale_id), std::string::npos) << sync.body.substr(0, 300);
}

class FloodTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    make_shop();
  }
};

// Announced lengths of bodies and the address each comes from.
using Bodies = std::vector<std::pair<size_t, std::string>>;

struct HeldBodies {
  const char* name;
  Bodies bodies;
  int give_way = 0;  // of them, ended by the server for the till's requests
};

// Each body announced and begun with one byte, then left: it holds its weight of the body
// memory for as long as it may take to arrive.
std::vector<std::unique_ptr<tcp::socket>> hold(asio::io_context& ioc, int port, const Bodies& bodies) {
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (const auto& [length, from] : bodies) {
    held.push_back(connect_from(ioc, port, from));
    asio::write(*held.back(), asio::buffer(big_head(length) + "{"));
    // A large body takes its memory before the next comes (the accepters run side by
    // side): small ones then find the open part full.
    if (length > 32 * 1024) std::this_thread::sleep_for(20ms);
  }
  return held;
}

// The part of the body memory open to every body filled to within 28 bytes (256 MB, of
// which 192 MB are open to any body; a body weighs 41 times its length).
Bodies open_part_filled() {
  return {{2000000, loopback(3, 1)}, {2000000, loopback(3, 2)}, {910404, loopback(3, 3)}};
}

// Then fifty addresses fill the quarter kept for small bodies to within 23 bytes.
Bodies kept_quarter_filled() {
  Bodies b = open_part_filled();
  for (int k = 1; k <= 49; ++k) b.push_back({32 * 1024, loopback(4, k)});
  b.push_back({31169, loopback(4, 50)});
  return b;
}

// Bodies announced and then sent a byte at a time (here: one byte, then silence within
// the read timeout) hold their weight of the body memory for as long as they arrive.
TEST_F(FloodTest, ATillIsServedWhileAnnouncedBodiesHoldTheBodyMemory) {
  // 256 MB, of which 192 MB are open to any body; a body weighs 41 times its length.
  Bodies whole_fill = {
      {2000000, loopback(3, 1)}, {2000000, loopback(3, 2)}, {2000000, loopback(3, 3)}, {547206, loopback(3, 4)}};
  ASSERT_EQ(3 * 2000000 * 41 + 547206 * 41 + 10, 256 << 20) << "leaves less than any request weighs";
  Bodies open_fill_and_shares = open_part_filled();
  ASSERT_EQ(2 * 2000000 * 41 + 910404 * 41 + 28, 192 << 20);
  // Then each of sixteen more addresses holds a small body of the largest kind.
  for (int k = 1; k <= 16; ++k) open_fill_and_shares.push_back({32 * 1024, loopback(4, k)});
  Bodies open_fill_and_kept_quarter = kept_quarter_filled();
  ASSERT_EQ(49 * 32768 * 41 + 31169 * 41 + 23, 64 << 20);
  const std::vector<HeldBodies> cases = {
      {"the whole body memory filled to the byte", whole_fill},
      {"the open part filled, sixteen addresses at their share of the rest", open_fill_and_shares},
      // The log-in finds no room: the body that has arrived longest gives way to it.
      {"the open part filled, fifty addresses fill the rest", open_fill_and_kept_quarter, 1},
  };
  int sale = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restart(ServerLimits{30s});  // the held bodies stay for the whole case
    asio::io_context ioc;
    auto held = hold(ioc, port(), c.bodies);
    ASSERT_TRUE(eventually([&] { return server_->active_connections() == static_cast<int>(held.size()); }, 5s));
    std::this_thread::sleep_for(200ms);  // their heads are read and their memory taken
    till_day(port(), "floodsale000000" + std::to_string(sale++));
    EXPECT_EQ(answered_or_closed(held), c.give_way) << "the held bodies were all still there but those";
  }
}

TEST_F(FloodTest, ASmallRequestThatComesInPiecesIsServedWhileSlowBodiesHoldTheMemory) {
  restart(ServerLimits{30s});
  asio::io_context ioc;
  auto held = hold(ioc, port(), kept_quarter_filled());
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == static_cast<int>(held.size()); }, 5s));
  std::this_thread::sleep_for(SMALL_BODY_GRACE + 50ms);
  // A till's sync of some 20 KB whose second half comes 100 ms after the first: no body
  // gives way to it before all of it has come, then one does.
  std::string body = "{\"a\": \"x\", \"pad\": \"" + std::string(20000, 'x') + "\"}";
  auto till = connect_from(ioc, port(), "127.0.0.2");
  asio::write(*till, asio::buffer(big_head(body.size()) + body.substr(0, 10000)));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(answered_or_closed(held), 0) << "one gave way to a body that had not come yet";
  asio::write(*till, asio::buffer(body.substr(10000)));
  std::string got;
  ASSERT_TRUE(closed_by_server(*till, 5s, &got));
  Wire w = parse_wire(got);
  EXPECT_EQ(w.status, 400) << got.substr(0, 300);
  EXPECT_NE(w.body.find("Naməlum əmr"), std::string::npos) << "read whole and dispatched";
  EXPECT_TRUE(eventually([&] { return answered_or_closed(held) == 1; }, 5s)) << answered_or_closed(held);
}

TEST_F(FloodTest, AnAddressWithATillsLowBitsDoesNotShutItOut) {
  // 127.1.0.2 and the till's 127.0.0.2 end in the same 16 bits.
  allow_descriptors(4096);
  restart(ServerLimits{30s});
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> flood;
  for (int k = 0; k < 1024; ++k) flood.push_back(connect_from(ioc, port(), "127.1.0.2"));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 1024; }, 10s))
      << server_->active_connections();
  till_day(port(), "lowbitssale00001", "127.0.0.2");
  auto one_more = connect_from(ioc, port(), "127.1.0.2");
  EXPECT_TRUE(closed_by_server(*one_more, 5s)) << "past its share of 1,024, closed as it comes";
  EXPECT_EQ(answered_or_closed(flood), 0);
}

TEST_F(FloodTest, ATillConnectsWhileSixteenAddressesHoldEverySlot) {
  // 1,024 slots, 64 from one address: sixteen addresses at their share take all.
  allow_descriptors(4096);
  ServerLimits limits{30s};
  limits.max_connections = 1024;
  limits.per_address = 64;
  restart(limits);
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> flood;
  for (int k = 0; k < 16 * 64; ++k) flood.push_back(connect_from(ioc, port(), loopback(5, 1 + k % 16)));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 1024; }, 10s))
      << server_->active_connections();

  // Each newcomer takes the place of the oldest idle connection of an address with the
  // most waiting (a slot that the ping leaves once answered goes without).
  std::vector<std::unique_ptr<tcp::socket>> phones;
  auto held_by_clients = [&] {
    return static_cast<int>(flood.size() + phones.size()) - answered_or_closed(flood) - answered_or_closed(phones);
  };
  Wire ping = get(port(), "/ping");
  EXPECT_EQ(ping.status, 200) << "the till's ping is answered while the flood holds the slots";
  EXPECT_TRUE(eventually([&] { return answered_or_closed(flood) == 1; }, 5s)) << answered_or_closed(flood);
  for (int k = 0; k < 3 * 20; ++k) phones.push_back(connect_from(ioc, port(), loopback(6, 1 + k % 3)));
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == held_by_clients(); }, 5s))
      << server_->active_connections() << " " << held_by_clients();
  EXPECT_GE(answered_or_closed(flood), 60);
  // The flood coming again displaces only its own.
  for (int k = 0; k < 32; ++k) flood.push_back(connect_from(ioc, port(), loopback(5, 1 + k % 16)));
  EXPECT_TRUE(eventually([&] { return answered_or_closed(flood) >= 60 + 31; }, 5s)) << answered_or_closed(flood);
  EXPECT_EQ(get(port(), "/ping").status, 200);
  EXPECT_EQ(answered_or_closed(phones), 0) << "the phones keep their connections";
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == held_by_clients(); }, 5s))
      << server_->active_connections() << " " << held_by_clients();
  EXPECT_LE(server_->active_connections(), 1024);
}

// What each connection of a flood sends before it falls silent.
struct FloodKind {
  const char* name;
  std::string sent;
};

TEST_F(FloodTest, ATillIsServedWhileManyAddressesHoldingAFewEachTakeEverySlot) {
  // 140 addresses of the till's /24 with 15 connections each: more than the 2,048 slots,
  // and each address holds fewer than a phone may.
  allow_descriptors(8192);
  const int addresses = 140, each = 15, cap = 2048;
  const std::vector<FloodKind> kinds = {
      {"idle connections", ""},
      {"heads begun", "POST /kassa/api.php HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"small bodies begun", big_head(32 * 1024) + "{"},
      {"a mix of them", "mix"},
  };
  int sale = 0;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ServerLimits limits{30s};
    limits.max_connections = cap;
    restart(limits);
    asio::io_context ioc;
    std::vector<std::unique_ptr<tcp::socket>> flood;
    for (int k = 0; k < addresses * each; ++k) {
      flood.push_back(connect_from(ioc, port(), loopback(10, 1 + k % addresses)));
      const std::string& sent = kind.sent != "mix" ? kind.sent : kinds[static_cast<size_t>(k % 3)].sent;
      if (!sent.empty()) asio::write(*flood.back(), asio::buffer(sent));
    }
    ASSERT_TRUE(eventually([&] { return server_->active_connections() == cap; }, 10s))
        << server_->active_connections();
    till_day(port(), "manysale0000000" + std::to_string(sale++), loopback(10, 200));
    EXPECT_TRUE(eventually([&] { return answered_or_closed(flood) >= addresses * each - cap; }, 5s))
        << answered_or_closed(flood) << " of the flood gave way to its own newcomers";
    EXPECT_LE(server_->active_connections(), cap);
  }
}

// {"a": "x", "k0": 0, "k1": 0, ...}: one object of as many keys as fit `size` bytes.
std::string many_keys(size_t size) {
  std::string body = "{\"a\": \"x\"";
  for (size_t k = 0; body.size() < size - 16; ++k) body += ", \"k" + std::to_string(k) + "\": 0";
  return body + "}";
}

TEST_F(FloodTest, BodiesOfManyKeysInFlightDoNotHoldTheTillUp) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // Sanitized, the first round of these bodies alone takes longer to parse than the till
  // waits for its log-in (4 s with AddressSanitizer, 10 s with ThreadSanitizer, against
  // 5 s): the test would measure the sanitizer, not the server.
  GTEST_SKIP() << "parsing these bodies sanitized takes longer than a till waits";
#endif
  // Four such bodies fit the open part of the body memory at once.
  const std::string body = many_keys(1100000);
  const int clients = 8, rounds = 4;
  std::atomic<int> answered{0}, refused{0};
  std::vector<std::thread> hostile;
  for (int k = 0; k < clients; ++k)
    hostile.emplace_back([&] {
      std::string request = big_head(body.size()) + body;
      for (int r = 0; r < rounds; ++r) {
        Wire w = send_raw(port(), request, 300s);
        refused += w.status == 400 && w.body.find("Naməlum əmr") != std::string::npos;
        ++answered;
      }
    });
  ASSERT_TRUE(eventually([&] { return server_->active_connections() >= clients; }, 10s));
  till_day(port(), "keyssale00000001");
  int before_till_done = answered.load();
  for (auto& t : hostile) t.join();
  EXPECT_LT(before_till_done, clients * rounds / 2) << "the till was served while the bodies were parsed";
  EXPECT_EQ(refused.load(), clients * rounds) << "every such body is read whole and answered";
}

TEST_F(FloodTest, HeadsThatNeverEndGiveWayOldestFirstPastTheirMemory) {
  // Heads of 20,000 bytes that never end, from many addresses: 2 MB holds a few dozen.
  ServerLimits limits{30s};
  limits.head_memory = 2u << 20;
  restart(limits);
  asio::io_context ioc;
  const std::string unending = "GET /ping HTTP/1.1\r\nX-Pad: " + std::string(20000, 'p');
  std::vector<std::unique_ptr<tcp::socket>> heads;
  for (int k = 0; k < 200; ++k) {
    heads.push_back(connect_from(ioc, port(), loopback(7, 1 + k % 100)));
    asio::write(*heads.back(), asio::buffer(unending));
  }
  ASSERT_TRUE(eventually([&] { return answered_or_closed(heads) >= 100; }, 10s))
      << "held heads were never let go: " << answered_or_closed(heads);
  std::vector<std::unique_ptr<tcp::socket>> newest(std::make_move_iterator(heads.end() - 10),
                                                   std::make_move_iterator(heads.end()));
  heads.erase(heads.end() - 10, heads.end());
  EXPECT_EQ(answered_or_closed(newest), 0) << "the oldest gave way, not the newest";
  till_day(port(), "headssale0000001");
  EXPECT_EQ(get(port(), "/ping").status, 200);
}

}  // namespace
}  // namespace tovra::testing
