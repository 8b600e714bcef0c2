// The PC's own till over the IPv6 loopback: "localhost" resolves to ::1 first on
// Windows, so the server answers there as on IPv4, and there only.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/json.h"
#include "tests/server/port_taken.h"
#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

const asio::ip::address kSix = asio::ip::address_v6::loopback();

// Whether this machine can listen on [::1] at all (IPv6 may be switched off).
bool has_ipv6_loopback() {
  asio::io_context ioc;
  tcp::acceptor a(ioc);
  boost::system::error_code ec;
  a.open(tcp::v6(), ec);
  if (!ec) a.bind({kSix, 0}, ec);
  return !ec;
}

// A socket that listens on [::1] alone, as another program holding the port would.
struct HeldSix {
  HeldSix() : a(ioc) {
    a.open(tcp::v6());
    a.set_option(asio::ip::v6_only(true));
    a.bind({kSix, 0});
    a.listen();
  }
  int port() const { return a.local_endpoint().port(); }
  asio::io_context ioc;
  tcp::acceptor a;
};

class LoopbackV6Test : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback to listen on";
    write_file(web() / "index.html", "<!doctype html><title>Kassa</title>");
  }
  Wire six(const std::string& request) { return send_raw_to(kSix, port(), request); }
};

std::string post_request(const std::string& body) {
  return "POST /api.php HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(LoopbackV6Test, PingStartPageAndApiAnswerAsOnIpv4) {
  make_shop();
  Wire ping = six("GET /ping HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(ping.body, get(port(), "/ping").body);

  Wire page = six("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, get(port(), "/").body);
  EXPECT_NE(page.body.find("<title>Kassa</title>"), std::string::npos);

  Wire login = six(post_request(R"({"a": "login", "phone": "994501234567", "pass": "sirr123"})"));
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = Json::parse(login.body)["token"];
  // The session made over ::1 serves over IPv4 too: one server, one store.
  Wire boot = post(port(), "/api.php", R"({"a": "boot"})", {"X-Token: " + token});
  EXPECT_EQ(boot.status, 200) << boot.body;
  Wire bad = six(post_request(R"({"a": "boot"})"));
  EXPECT_EQ(bad.status, 401);
}

// The [::1] listener's accepting thread hands each connection to a loop at once: an idle
// one told there to give way to a newcomer closes then, as over IPv4, not at its
// read timeout.
TEST_F(LoopbackV6Test, AnIdleIpv6ConnectionGivesWayToANewcomer) {
  using namespace std::chrono_literals;
  ServerLimits limits{60s};
  // Each accepting thread holds a slot for its next accept: one loop, so that the two
  // accepting threads leave the [::1] one a slot.
  limits.max_connections = 2;
  limits.loop_threads = 1;
  restart(limits);
  asio::io_context ioc;
  tcp::socket first(ioc), second(ioc);
  first.connect({kSix, static_cast<unsigned short>(port())});
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 1; }, 10s)) << server_->active_connections();
  second.connect({kSix, static_cast<unsigned short>(port())});
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 2; }, 10s));
  EXPECT_EQ(six("GET /ping HTTP/1.1\r\n\r\n").status, 200) << "the newcomer is served";
  EXPECT_TRUE(closed_by_server(first, 20s)) << "the oldest idle connection gave way";
}

TEST_F(LoopbackV6Test, StopClosesTheIpv6ListenerAndAStartOpensItAgain) {
  int p = port();
  server_->stop();
  asio::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({kSix, static_cast<unsigned short>(p)}, ec);
  EXPECT_TRUE(ec) << "nothing listens on [::1] after stop";
  server_->start();
  EXPECT_EQ(six("GET /ping HTTP/1.1\r\n\r\n").status, 200);
}

TEST_F(LoopbackV6Test, AHeldIpv6PortFailsTheStartLikeAHeldIpv4One) {
  HeldSix held;
  Server second(*store_, held.port(), web().string());
  try {
    second.start();
    ADD_FAILURE() << "started while [::1]:" << held.port() << " is held";
  } catch (const std::system_error& e) {
    expect_port_taken(e);
    EXPECT_TRUE(port_held(e)) << "the window retries a held port";
  }
  EXPECT_FALSE(second.running());
  // The IPv4 listener bound before the refusal is gone with it.
  asio::io_context ioc;
  tcp::socket s(ioc);
  boost::system::error_code ec;
  s.connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(held.port())}, ec);
  EXPECT_TRUE(ec) << "a failed start leaves nothing listening";
}

#ifdef __linux__
// The listening IPv6 sockets on `port`, by their local address as the kernel lists them.
std::vector<std::string> listening_v6(int port) {
  std::ifstream f("/proc/net/tcp6");
  std::vector<std::string> out;
  std::string line;
  std::getline(f, line);  // the heading
  char want[8];
  std::snprintf(want, sizeof want, "%04X", port);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state == "0A" && local.substr(local.size() - 4) == want) out.push_back(local.substr(0, 32));
  }
  return out;
}

TEST_F(LoopbackV6Test, TheIpv6ListenerIsOnTheLoopbackOnly) {
  // ::1 in the kernel's word order; [::] would be all zeros and reach the network.
  EXPECT_EQ(listening_v6(port()), std::vector<std::string>{"00000000000000000000000001000000"});
}
#endif

}  // namespace
}  // namespace tovra::testing
