// Clients that hold connections open, send slowly or send large bodies: the server
// keeps answering everyone else, closes them at their deadlines, keeps its thread count
// and stays within its memory.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "server/file_cache.h"
#include "tests/server/loopback_clients.h"
#include "tests/server/server_fixture.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tovra::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous beside the few milliseconds a ping takes, so that a loaded machine does not
// fail the test; a server that makes the ping wait for other clients misses it by far.
constexpr auto PING_BOUND = 250ms;

// Pings `n` times and gives the slowest answer; every one must be a 200.
std::chrono::milliseconds slowest_ping(int port, int n) {
  std::chrono::milliseconds worst{0};
  for (int k = 0; k < n; ++k) {
    auto t0 = Clock::now();
    Wire w = get(port, "/ping");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    EXPECT_EQ(w.status, 200);
    worst = std::max(worst, took);
  }
  return worst;
}

using ReliabilityTest = ServerTest;

TEST_F(ReliabilityTest, PingAnswersAtOnceWhileThousandsOfIdleConnectionsWait) {
  const int idle_count = 2000;  // 10,000 in bench/web_reliability.sh
  allow_descriptors(2 * idle_count + 512);
  restart(ServerLimits{5s});
  int threads = thread_count();
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int k = 0; k < idle_count; ++k) idle.push_back(connect_from(ioc, port(), "127.0.1." + std::to_string(1 + k % 4)));
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == idle_count; }, 10s))
      << server_->active_connections();
  EXPECT_LT(slowest_ping(port(), 20), PING_BOUND);
  EXPECT_EQ(thread_count(), threads) << "waiting connections hold no thread";
  idle.clear();
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 0; }, 5s));
}

TEST_F(ReliabilityTest, DribblingBodiesAreClosedAtTheirDeadlineWhilePingAnswers) {
  // A 2,000,000-byte body has the 300 ms read timeout plus 0.5 s at 4 MB/s to arrive.
  ServerLimits limits{300ms};
  limits.min_body_rate = 4000000;
  restart(limits);
  const int count = 300;  // 1,100 in bench/web_reliability.sh
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> slow;
  for (int k = 0; k < count; ++k) {
    slow.push_back(connect_from(ioc, port(), "127.0.0.2"));
    asio::write(*slow.back(), asio::buffer(big_head(2000000) + "{"));
    slow.back()->non_blocking(true);
  }
  auto sent = Clock::now();
  // One byte every 100 ms each: never quiet for a whole read timeout, far below the rate.
  std::atomic<bool> done{false};
  std::thread dribbler([&] {
    while (!done) {
      for (auto& s : slow) {
        boost::system::error_code ec;
        s->write_some(asio::buffer(" ", 1), ec);
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  EXPECT_LT(slowest_ping(port(), 10), PING_BOUND);
  int ended = 0;
  for (auto& s : slow) {
    std::string got;
    if (closed_by_server(*s, 4s, &got)) ++ended;
    EXPECT_EQ(got, "") << "dropped without a reply";
  }
  auto took = Clock::now() - sent;
  done = true;
  dribbler.join();
  EXPECT_EQ(ended, count);
  EXPECT_GE(took, 700ms) << "not before the body's deadline";
  EXPECT_LT(took, 4s);
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 0; }, 2s));
}

TEST_F(ReliabilityTest, OneAddressHoldsAtMostItsShare) {
  ServerLimits limits{5s};
  limits.per_address = 50;
  restart(limits);
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> mine;
  // Each loop accepts for itself, so the first 50 are let in one at a time: otherwise a
  // later connection may be counted before an earlier one and take its place.
  for (int k = 0; k < 80; ++k) {
    mine.push_back(connect_from(ioc, port(), "127.0.0.2"));
    if (k < 50) {
      ASSERT_TRUE(eventually([&] { return server_->active_connections() == k + 1; }, 2s));
    }
  }
  int refused = 0;
  for (size_t k = 50; k < mine.size(); ++k) refused += closed_by_server(*mine[k], 2s);
  EXPECT_EQ(refused, 30) << "the connections past the share are closed as they come";
  // The loops count a connection a moment after the kernel hands it over.
  EXPECT_TRUE(eventually([&] { return server_->active_connections() == 50; }, 2s))
      << server_->active_connections();
  EXPECT_EQ(get(port(), "/ping").status, 200) << "another address is served";
  // Room again once some of its own have gone.
  mine.resize(40);
  ASSERT_TRUE(eventually([&] { return server_->active_connections() == 40; }, 2s));
  auto again = connect_from(ioc, port(), "127.0.0.2");
  asio::write(*again, asio::buffer(std::string("GET /ping HTTP/1.0\r\n\r\n")));
  std::string got;
  EXPECT_TRUE(closed_by_server(*again, 2s, &got));
  EXPECT_EQ(got.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << got;
}

TEST_F(ReliabilityTest, ThreadsStayFixedUnderConnectionsAndApiRequests) {
  ServerLimits limits{5s};
  limits.loop_threads = 2;
  limits.api_threads = 2;
  restart(limits);
  int threads = thread_count();
  asio::io_context ioc;
  std::vector<std::unique_ptr<tcp::socket>> idle;
  for (int k = 0; k < 300; ++k) idle.push_back(connect_from(ioc, port(), "127.0.0.2"));
  const int client_count = 16;
  std::atomic<int> answered{0}, finished{0};
  std::vector<std::thread> clients;
  for (int k = 0; k < client_count; ++k)
    clients.emplace_back([&] {
      for (int r = 0; r < 5; ++r) answered += post(port(), "/api.php", "{\"a\": \"x\"}").status == 400;
      ++finished;
    });
  int most = 0;
  while (finished < client_count) {
    most = std::max(most, thread_count());
    std::this_thread::sleep_for(2ms);
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(answered, client_count * 5);
  EXPECT_LE(most, threads + client_count) << "no thread beyond the clients' own";
  EXPECT_EQ(thread_count(), threads);
}

TEST_F(ReliabilityTest, ATillsSmallRequestPassesLargeBodiesThatWaitForMemory) {
  // Room for one 200,000-byte body at a time (it weighs 41 times its length).
  ServerLimits limits{5s};
  limits.body_memory = 10u << 20;
  restart(limits);
  asio::io_context ioc;
  auto first = connect_from(ioc, port(), "127.0.0.2");
  auto second = connect_from(ioc, port(), "127.0.0.2");
  std::string body = "{\"a\": \"nop\", \"pad\": \"" + std::string(200000 - 23, 'x') + "\"}";
  ASSERT_EQ(body.size(), 200000u);
  // Both heads and half of each body: the first holds the budget, the second waits.
  asio::write(*first, asio::buffer(big_head(body.size()) + body.substr(0, 100000)));
  std::this_thread::sleep_for(50ms);
  asio::write(*second, asio::buffer(big_head(body.size()) + body.substr(0, 100000)));
  std::this_thread::sleep_for(50ms);
  auto t0 = Clock::now();
  Wire small = post(port(), "/api.php", "{\"a\": \"x\"}");
  EXPECT_EQ(small.status, 400) << small.body;  // the dispatcher's answer to an unknown action
  EXPECT_LT(Clock::now() - t0, PING_BOUND);
  // Both large ones are served in turn, none refused.
  for (auto* s : {first.get(), second.get()}) {
    asio::write(*s, asio::buffer(body.substr(100000)));
    std::string got;
    EXPECT_TRUE(closed_by_server(*s, 5s, &got));
    EXPECT_EQ(got.rfind("HTTP/1.0 ", 0), 0u);
    EXPECT_EQ(got.find("HTTP/1.0 500"), std::string::npos) << got.substr(0, 200);
  }
}

TEST_F(ReliabilityTest, AFileChangedOnDiskIsServedAsItIsNow) {
  write_file(web() / "app.css", std::string(3000, 'a'));
  for (char c : {'a', 'b', 'c'}) {
    write_file(web() / "app.css", std::string(3000, c));  // same size, new contents
    Wire plain = get(port(), "/app.css");
    EXPECT_EQ(plain.body, std::string(3000, c));
    Wire zipped = get(port(), "/app.css", "GET", {"Accept-Encoding: gzip"});
    EXPECT_EQ(gunzip(zipped.body), std::string(3000, c));
  }
  std::filesystem::remove(web() / "app.css");
  EXPECT_EQ(get(port(), "/app.css").status, 404);
}

// Descriptors of this process whose target begins with `prefix`.
int open_files_named(const std::string& prefix) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

TEST_F(ReliabilityTest, ALargeFileIsServedExactlyAsItIsOnDiskThroughEveryChange) {
  const auto file = web() / "app.js";
  struct Change {
    const char* name;
    std::function<std::string()> apply;  // changes the file, gives its new contents
  };
  const std::vector<Change> changes = {
      {"first served", [&] { write_file(file, script_bytes(40960, 'a')); return script_bytes(40960, 'a'); }},
      {"rewritten in place, same size",
       [&] { write_file(file, script_bytes(40960, 'b')); return script_bytes(40960, 'b'); }},
      {"replaced by another file",
       [&] {
         write_file(web() / "next.tmp", script_bytes(40960, 'c'));
         std::filesystem::rename(web() / "next.tmp", file);
         return script_bytes(40960, 'c');
       }},
      {"cut short", [&] { std::filesystem::resize_file(file, 20000); return script_bytes(40960, 'c').substr(0, 20000); }},
      {"grown past the socket's first buffer",
       [&] { write_file(file, script_bytes(200000, 'd')); return script_bytes(200000, 'd'); }},
      {"too large to keep", [&] { write_file(file, script_bytes(300000, 'e')); return script_bytes(300000, 'e'); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    const std::string want = c.apply();
    for (int round = 0; round < 2; ++round) {  // as read, then from the copy
      Wire plain = get(port(), "/app.js");
      EXPECT_EQ(plain.status, 200);
      EXPECT_EQ(plain.header("Content-Length").value_or(""), std::to_string(want.size()));
      EXPECT_TRUE(plain.body == want) << "body of " << plain.body.size() << " bytes differs";
      Wire head = get(port(), "/app.js", "HEAD");
      EXPECT_EQ(head.header("Content-Length").value_or(""), std::to_string(want.size()));
      EXPECT_EQ(head.body, "");
      EXPECT_EQ(head.raw, plain.raw.substr(0, plain.raw.size() - want.size()));
      Wire zipped = get(port(), "/app.js", "GET", {"Accept-Encoding: gzip"});
      EXPECT_EQ(zipped.header("Content-Encoding").value_or(""), "gzip");
      EXPECT_TRUE(gunzip(zipped.body) == want);
    }
  }
}

TEST_F(ReliabilityTest, AReaderTooSlowForTheWholeFileGetsItExactlyFromTheRest) {
  const std::string want = script_bytes(250000, 'a');
  write_file(web() / "app.js", want);
  EXPECT_EQ(get(port(), "/app.js").body.size(), want.size());  // now kept
  for (int k = 0; k < 3; ++k) {
    asio::io_context io;
    tcp::socket s(io);
    s.open(tcp::v4());
    // A small window: the server's socket fills long before the file is out.
    s.set_option(asio::socket_base::receive_buffer_size(4096));
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())));
    asio::write(s, asio::buffer(std::string("GET /app.js HTTP/1.0\r\n\r\n")));
    std::this_thread::sleep_for(100ms);
    std::string got;
    ASSERT_TRUE(closed_by_server(s, 5s, &got));
    Wire w = parse_wire(got);
    EXPECT_EQ(w.status, 200);
    EXPECT_TRUE(w.body == want) << "body of " << w.body.size() << " bytes differs";
  }
}

// Bytes the kernel still queues to send on the server's own sockets on `port` (one
// figure for each that has any).
std::vector<size_t> server_side_queues(int port) {
  std::vector<size_t> queues;
  std::ifstream f("/proc/net/tcp");
  std::string line;
  std::getline(f, line);  // the column names
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state, queue;
    in >> slot >> local >> remote >> state >> queue;
    const int local_port = std::stoi(local.substr(local.find(':') + 1), nullptr, 16);
    if (local_port != port) continue;
    if (size_t queued = std::stoul(queue.substr(0, queue.find(':')), nullptr, 16)) queues.push_back(queued);
  }
  return queues;
}

// A socket with a small window, as a phone on a weak Wi-Fi has, that has sent `request`.
std::unique_ptr<tcp::socket> small_window_client(asio::io_context& io, int port, const std::string& request) {
  auto s = std::make_unique<tcp::socket>(io);
  s->open(tcp::v4());
  s->set_option(asio::socket_base::receive_buffer_size(4096));
  s->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  asio::write(*s, asio::buffer(request));
  return s;
}

// A reply is bounded by pauses only: a client that keeps taking it gets it whole, however
// long that takes beside the read timeout, also the last of it, which the kernel already
// holds when the server has written everything.
TEST_F(ReliabilityTest, AReaderThatKeepsTakingGetsEveryByteHoweverLongItTakes) {
  ServerLimits limits;
  limits.read_timeout = 300ms;
  restart(limits);
  const std::string want = script_bytes(400000, 's');
  write_file(web() / "steady.bin", want);
  asio::io_context io;
  auto s = small_window_client(io, port(), "GET /steady.bin HTTP/1.0\r\n\r\n");
  std::string got;
  boost::system::error_code ec;
  char buf[4096];
  // About 130 KB/s: some 3 s for the file, ten times the read timeout.
  while (!ec) {
    size_t n = s->read_some(asio::buffer(buf), ec);
    got.append(buf, n);
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  Wire w = parse_wire(got);
  EXPECT_EQ(w.status, 200);
  EXPECT_TRUE(w.body == want) << "body of " << w.body.size() << " of " << want.size() << " bytes";
  EXPECT_TRUE(eventually([&] { return server_side_queues(port()).empty(); }, 2s));
}

// A client that stops taking its reply for longer than the read timeout is dropped, and
// what the kernel still held for it goes with the connection (a reset), whether the
// server was still writing or had written everything.
TEST_F(ReliabilityTest, AReaderThatStopsIsDroppedWithWhatTheKernelHeldForIt) {
  ServerLimits limits;
  limits.read_timeout = 300ms;
  restart(limits);
  write_file(web() / "big.bin", script_bytes(2000000, 'b'));
  write_file(web() / "mid.bin", script_bytes(600000, 'm'));
  struct Case {
    const char* target;
    size_t read_first;  // bytes the client takes before it stops
  };
  for (const Case& c : {Case{"/big.bin", 0}, Case{"/mid.bin", 450000}}) {
    SCOPED_TRACE(c.target);
    asio::io_context io;
    auto s = small_window_client(io, port(), std::string("GET ") + c.target + " HTTP/1.0\r\n\r\n");
    std::string got;
    char buf[4096];
    while (got.size() < c.read_first) got.append(buf, s->read_some(asio::buffer(buf)));
    // The reply is under way, then dropped within a few read timeouts, and nothing of it
    // is left queued in the kernel.
    ASSERT_TRUE(eventually([&] { return !server_side_queues(port()).empty(); }, 5s));
    EXPECT_TRUE(eventually([&] { return server_side_queues(port()).empty(); }, 5s));
    boost::system::error_code ec;
    while (!ec) s->read_some(asio::buffer(buf), ec);
    EXPECT_EQ(ec, asio::error::connection_reset) << ec.message();
  }
}

TEST_F(ReliabilityTest, KeptCopiesStayWithinTheirBoundAndCloseWithTheServer) {
  for (int k = 0; k < 100; ++k) write_file(web() / ("f" + std::to_string(k) + ".js"), script_bytes(20000, 'a'));
  const auto dir = std::filesystem::canonical(web()).string() + "/";
  const std::string copies = "/memfd:tovra-web-file";
  for (int k = 0; k < 100; ++k) {
    Wire w = get(port(), "/f" + std::to_string(k) + ".js");
    ASSERT_EQ(w.status, 200);
    EXPECT_TRUE(w.body == script_bytes(20000, 'a'));
  }
  EXPECT_GT(open_files_named(copies), 0);
  EXPECT_LE(open_files_named(copies), http::KEPT_FILES);
  EXPECT_EQ(open_files_named(dir), 0) << "no file of the web folder is held open";
  // Files past the bound are served from memory all the same.
  EXPECT_TRUE(get(port(), "/f99.js").body == script_bytes(20000, 'a'));
  server_.reset();
  EXPECT_EQ(open_files_named(copies), 0);
}

// The process's peak resident memory starts again from what it holds now.
void restart_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's peak resident memory so far, in KB.
long peak_resident_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A GET whose reply the client takes only when told: a phone on a slow link, or a
// device that asks and never reads.
std::unique_ptr<tcp::socket> ask_and_hold(asio::io_context& io, int port, const std::string& target,
                                          const std::string& extra_header = "") {
  auto s = std::make_unique<tcp::socket>(io);
  s->open(tcp::v4());
  s->set_option(asio::socket_base::receive_buffer_size(4096));
  s->connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  asio::write(*s, asio::buffer("GET " + target + " HTTP/1.0\r\n" + extra_header + "\r\n"));
  return s;
}

// Whether the reply has begun to come.
bool reply_begun(tcp::socket& s) {
  pollfd p{s.native_handle(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Reads the rest of a held reply.
Wire take_reply(tcp::socket& s) {
  std::string got;
  EXPECT_TRUE(closed_by_server(s, 10s, &got));
  return parse_wire(std::move(got));
}

const std::string kSealed = "/memfd:tovra-web-file";

// 64 clients ask for a 12 MB file at `target` (written at `file`) and read nothing: the
// replies share one sealed copy, the process's memory stays as it was, and the ping
// answers meanwhile. Each case runs in a process of its own (ctest runs every test
// alone), since freed memory stays resident and would hide a second case.
void expect_one_copy_for_clients_that_never_read(int port, const std::filesystem::path& file,
                                                 const std::string& target) {
  const size_t size = 12u << 20;
  const int clients = 64;
  const std::string want = script_bytes(size, 'a');
  write_file(file, want);
  restart_peak_resident();
  const long before = peak_resident_kb();
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int k = 0; k < clients; ++k) held.push_back(ask_and_hold(io, port, target));
  EXPECT_LT(slowest_ping(port, 10), PING_BOUND);
  ASSERT_TRUE(eventually([&] { return std::all_of(held.begin(), held.end(), [](auto& s) { return reply_begun(*s); }); },
                         10s));
  // Each reply sends from the one sealed copy: a copy per client would be 768 MB.
  EXPECT_EQ(open_files_named(kSealed), 1);
  const long grown_mb = (peak_resident_kb() - before) / 1024;
  EXPECT_LT(grown_mb, 64) << "peak memory grew by " << grown_mb << " MB for " << clients << " clients";
  Wire w = take_reply(*held.front());
  EXPECT_EQ(w.status, 200);
  EXPECT_TRUE(w.body == want) << "body of " << w.body.size() << " bytes differs";
  held.clear();
  // Too large to keep: the copy goes with the last reply that sends it.
  EXPECT_TRUE(eventually([&] { return open_files_named(kSealed) == 0; }, 5s));
}

// As on a till PC of two cores: two loops, two accepters.
ServerLimits two_cores() {
  ServerLimits limits;
  limits.loop_threads = 2;
  return limits;
}

TEST_F(ReliabilityTest, ClientsThatNeverReadALargeWebFileShareOneCopyOfItWhilePingAnswers) {
  restart(two_cores());
  expect_one_copy_for_clients_that_never_read(port(), web() / "big.png", "/big.png");
}

TEST_F(ReliabilityTest, ClientsThatNeverReadALargePhotoShareOneCopyOfItWhilePingAnswers) {
  restart(two_cores());
  expect_one_copy_for_clients_that_never_read(port(), img() / "1_7_0badf00d.jpg", "/m/img/1_7_0badf00d.jpg");
}

TEST_F(ReliabilityTest, ALargeFileReplacedWhileItIsSentReachesEachClientAsTheVersionItAskedFor) {
  const auto file = web() / "app.js";
  // Larger than a socket's send buffer grows (4 MB): neither reply is out before it is read.
  const std::string a = script_bytes(8u << 20, 'a'), b = script_bytes(8u << 20, 'b');
  write_file(file, a);
  asio::io_context io;
  auto first = ask_and_hold(io, port(), "/app.js");
  ASSERT_TRUE(eventually([&] { return reply_begun(*first); }, 5s));
  write_file(web() / "next.tmp", b);
  std::filesystem::rename(web() / "next.tmp", file);
  auto second = ask_and_hold(io, port(), "/app.js");
  ASSERT_TRUE(eventually([&] { return reply_begun(*second); }, 5s));
  auto third = ask_and_hold(io, port(), "/app.js");
  ASSERT_TRUE(eventually([&] { return reply_begun(*third); }, 5s));
  // One copy of each version in flight, however many replies send it.
  EXPECT_EQ(open_files_named(kSealed), 2);
  EXPECT_TRUE(take_reply(*first).body == a);
  EXPECT_TRUE(take_reply(*second).body == b);
  EXPECT_TRUE(take_reply(*third).body == b);
  EXPECT_TRUE(eventually([&] { return open_files_named(kSealed) == 0; }, 5s));
}

TEST_F(ReliabilityTest, PingAnswersWhileALargeScriptIsReadAndCompressedForItsClients) {
  // One loop and its accepter: whatever holds them up holds the ping up too.
  ServerLimits limits;
  limits.loop_threads = 1;
  restart(limits);
  const std::string want = script_bytes(8u << 20, 'a');
  write_file(web() / "big.js", want);
  asio::io_context io;
  std::vector<std::unique_ptr<tcp::socket>> held;
  for (int k = 0; k < 8; ++k) held.push_back(ask_and_hold(io, port(), "/big.js", "Accept-Encoding: gzip\r\n"));
  EXPECT_LT(slowest_ping(port(), 10), PING_BOUND);
  std::string first_body;
  for (auto& s : held) {
    Wire w = take_reply(*s);
    EXPECT_EQ(w.header("Content-Encoding").value_or(""), "gzip");
    if (first_body.empty()) {
      first_body = w.body;
      EXPECT_TRUE(gunzip(w.body) == want);
    }
    EXPECT_TRUE(w.body == first_body) << "compressed once, sent alike to all";
  }
}

TEST_F(ReliabilityTest, PingFollowsTheShopNameWhoeverWritesIt) {
  EXPECT_EQ(get(port(), "/ping").body, "{\"ok\": true, \"app\": \"VelmoraTovra\", \"biz\": \"\"}");
  make_shop();
  EXPECT_EQ(get(port(), "/ping").body, "{\"ok\": true, \"app\": \"VelmoraTovra\", \"biz\": \"Dadlı Büfə\"}");
  store_->set_meta("biz", "Künc");
  EXPECT_EQ(get(port(), "/ping").body, "{\"ok\": true, \"app\": \"VelmoraTovra\", \"biz\": \"Künc\"}");
  {
    // A change that is rolled back leaves the name as it was.
    ImmediateTransaction tx(*store_);
    store_->set_meta("biz", "Yox");
  }
  EXPECT_EQ(get(port(), "/ping").body, "{\"ok\": true, \"app\": \"VelmoraTovra\", \"biz\": \"Künc\"}");
}

// ---- Many large bodies at once under an address-space limit, against a server in a
// process of its own (the limit would bind the test's clients too).

constexpr const char* CHILD_ENV = "TOVRA_TEST_SERVE_DIR";

// The child: serves until its standard input closes, writing its port to DIR/port.
TEST(BodyMemoryChild, Serves) {
  const char* dir = std::getenv(CHILD_ENV);
  if (!dir) GTEST_SKIP() << "runs only as the child of BodyMemory.ManyLargeBodiesUnderAOneGigabyteLimit";
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, 4);  // as the programs' main does
#endif
  Store st;
  st.setup_local("Dadlı Büfə", "Aysel", "994501234567", "sirr123", "1234");
  Server srv(st, 0, std::string(dir) + "/web");
  srv.start();
  {
    std::ofstream(std::string(dir) + "/port.tmp") << srv.port;
    std::filesystem::rename(std::string(dir) + "/port.tmp", std::string(dir) + "/port");
  }
  char c;
  while (::read(0, &c, 1) > 0) {
  }
}

struct Client {
  std::unique_ptr<tcp::socket> s;
  size_t sent = 0;
  std::string got;
  bool ended = false;
};

TEST(BodyMemory, ManyLargeBodiesUnderAOneGigabyteLimit) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  // A sanitizer maps terabytes of shadow memory at start: no sanitized child starts
  // under an address-space limit, whatever the server does.
  GTEST_SKIP() << "an address-space limit cannot hold a sanitized process";
#endif
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "web");
  std::filesystem::create_directories(dir.path() / "data");
  int to_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::close(to_child[1]);
    rlimit as{1ul << 30, 1ul << 30};
    ::setrlimit(RLIMIT_AS, &as);
    ::setenv(CHILD_ENV, dir.str().c_str(), 1);
    ::setenv("QX_TOVRA_DIR", (dir.path() / "data").c_str(), 1);
    ::execl("/proc/self/exe", "child", "--gtest_filter=BodyMemoryChild.Serves", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  auto finish = [&] {
    ::close(to_child[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  };
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir.path() / "port"); }, 20s)) << "child did not start";
  int port = 0;
  std::ifstream(dir.path() / "port") >> port;
  auto alive = [&] { return ::waitpid(pid, nullptr, WNOHANG) == 0; };

  Wire login = post(port, "/api.php", "{\"a\": \"login\", \"phone\": \"994501234567\", \"pass\": \"sirr123\"}");
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = Json::parse(login.body)["token"];
  auto boot_ok = [&] { return post(port, "/api.php", "{\"a\": \"boot\"}", {"X-Token: " + token}).status == 200; };

  // Tiny values: each "{}," becomes a whole JSON object when parsed.
  std::string body = "{\"a\": \"x\", \"z\": [";
  while (body.size() < 2000000 - 3) body += "{},";
  body.resize(2000000 - 3);
  if (body.back() == ',') body.back() = ' ';
  body += "{}]}";
  body.resize(2000000, ' ');
  std::string request = big_head(body.size()) + body;
  asio::io_context ioc;
  std::vector<Client> clients(128);
  for (auto& c : clients) {
    c.s = connect_from(ioc, port, "127.0.0.2");
    c.s->non_blocking(true);
  }
  // Every body at once, and the till's requests meanwhile.
  auto deadline = Clock::now() + 60s;
  auto next_check = Clock::now();
  int checks = 0, checks_ok = 0;
  size_t open = clients.size();
  while (open > 0 && Clock::now() < deadline && alive()) {
    std::vector<pollfd> fds;
    for (auto& c : clients)
      fds.push_back({c.s->native_handle(), static_cast<short>(c.ended ? 0 : POLLIN | (c.sent < request.size() ? POLLOUT : 0)), 0});
    ::poll(fds.data(), fds.size(), 50);
    for (size_t k = 0; k < clients.size(); ++k) {
      Client& c = clients[k];
      if (c.ended) continue;
      boost::system::error_code ec;
      if ((fds[k].revents & POLLOUT) && c.sent < request.size())
        c.sent += c.s->write_some(asio::buffer(request.data() + c.sent, request.size() - c.sent), ec);
      if (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[4096];
        size_t n = c.s->read_some(asio::buffer(buf), ec);
        if (ec && ec != asio::error::would_block) {
          c.ended = true;
          --open;
        } else {
          c.got.append(buf, n);
        }
      }
    }
    if (Clock::now() >= next_check) {
      ++checks;
      checks_ok += get(port, "/ping").status == 200 && boot_ok();
      next_check = Clock::now() + 200ms;
    }
  }
  EXPECT_TRUE(alive()) << "the server process died";
  EXPECT_EQ(open, 0u) << "every large request was answered in time";
  EXPECT_EQ(checks_ok, checks) << "ping and boot answer meanwhile";
  int answered = 0;
  for (auto& c : clients) answered += c.got.rfind("HTTP/1.0 400 ", 0) == 0;
  EXPECT_EQ(answered, 128) << clients[0].got.substr(0, 300);
  EXPECT_EQ(get(port, "/ping").status, 200);
  EXPECT_TRUE(boot_ok());
  int status = finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace tovra::testing
