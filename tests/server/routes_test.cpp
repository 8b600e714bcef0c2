// The routes of the local web server, spoken to over real TCP on loopback.
#include <SQLiteCpp/Database.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "server/request_cycle.h"
#include "server/routes.h"
#include "common/api_error.h"
#include "common/clock.h"
#include "tests/server/server_fixture.h"
#include "tests/support/store_internals.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;

// The tests look for this line to tell a start page changed on its way out from a page sent as it
// lies on disk.
const std::string kHead = "<script>window.QX_LOCAL=1</script>";
// The head tag stands here twice, once in its place and once inside the body. The expected page
// below has the script after the first one and not after the second, so a replacement that touched
// both would fail.
const std::string kPage = "<html><head><title>Kassa</title></head><body><head>x</head></body></html>";
const std::string kPageLocal =
    "<html><head>" + kHead + "<title>Kassa</title></head><body><head>x</head></body></html>";

// Text of exactly n bytes that compresses well.
std::string filler(size_t n) {
  // Whole blocks of ten are added until n is reached or passed, then the surplus is cut. For n =
  // 1501 the loop stops at 1510 bytes and resize takes off the last 9.
  std::string s;
  while (s.size() < n) s += "abcdefghij";
  s.resize(n);
  return s;
}

// Fills the web and image folders for the tests below. The server is already running when the
// files are written, so the tests also rely on files being looked up at the time of the request
// and not listed at the start.
class RoutesTest : public ServerTest {
 protected:
  void SetUp() override {
    // Must come first, since it makes the web folder that the writes below go into.
    ServerTest::SetUp();
    write_file(web() / "index.html", kPage);
    // The same bytes as the start page, one folder down, so that a difference between the two
    // replies can come from the path alone.
    write_file(web() / "sub" / "index.html", kPage);
    write_file(web() / "sub" / "api.php", "php");
    write_file(web() / "app.js", "let a = 1;");
    write_file(web() / "big.js", filler(4000));
    // The two sizes lie on either side of the compression limit: 1500 bytes must stay plain and
    // 1501 must be compressed.
    write_file(web() / "exact.css", filler(1500));
    write_file(web() / "over.css", filler(1501));
    write_file(web() / "over.html", filler(1501));
    // This file and the manifest below are both 2002 bytes long, so size cannot be the reason when
    // one is compressed and the other is not. Neither is valid JSON, which does not matter because
    // files go out as bytes.
    write_file(web() / "data.json", "[" + filler(2000) + "]");
    write_file(web() / "manifest.json", "{" + filler(2000) + "}");
    write_file(web() / "app.webmanifest", "{}");
    write_file(web() / "notes.txt", filler(2000));
    write_file(web() / "blob.qqq", "\x01\x02");
    write_file(web() / "logo.png", "\x89PNG");
    write_file(web() / "upper.HTML", "<p>");
    write_file(web() / "caps.JS", "x");
    // The percent sign and the digits are part of the name on disk. A server that decoded the path
    // would look for a name with a blank and miss this file.
    write_file(web() / "a%20b.txt", "literal");
    write_file(web() / "index2.html", "<HEAD><head a=1>");
    write_file(img() / "p1.jpg", "JPEGDATA");
    // The same content as p1.jpg with its name in capitals, so the 404 expected for it comes from
    // the name.
    write_file(img() / "P2.JPG", "JPEGDATA");
    write_file(img() / "p3.png", "PNGDATA");
  }
};

TEST_F(RoutesTest, PingReplyIsExactToTheByte) {
  // The request says HTTP/1.1, yet the reply is expected as HTTP/1.0 and the connection closed
  // after it. The Date is part of the comparison, so the test needs a clock that stands at this
  // very second.
  Wire w = get(port(), "/ping");
  EXPECT_EQ(w.raw,
            "HTTP/1.0 200 OK\r\n"
            "Server: VelmoraTovra Boost.Beast/345\r\n"
            "Date: Mon, 10 Mar 2025 09:03:07 GMT\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 46\r\n"
            "X-Content-Type-Options: nosniff\r\n"
            "\r\n"
            "{\"ok\": true, \"app\": \"VelmoraTovra\", \"biz\": \"\"}");
  EXPECT_TRUE(w.closed);
  EXPECT_FALSE(w.reset);
}

TEST_F(RoutesTest, PingCarriesTheShopNameAfterSetUp) {
  make_shop();
  Wire w = get(port(), "/kassa/ping");
  EXPECT_EQ(w.body, "{\"ok\": true, \"app\": \"VelmoraTovra\", \"biz\": \"Dadlı Büfə\"}");
  EXPECT_TRUE(StoreInternals::last_req(*store_).empty()) << "ping never notes a device";
}

// A till's ping is answered while an action holds the Store lock: the shop name is read
// again only after the change count moved. The holder lets go once the ping returned, or
// after a bound far beyond any ping, so a ping that waits for the lock is seen as such.
TEST_F(RoutesTest, PingAnswersWhileAnotherThreadHoldsTheStoreLock) {
  make_shop();
  // This first ping lets the server read the shop name while the lock is free. Without it the
  // second ping would have a reason to want the Store, and the test would prove nothing.
  const Wire warm = get(port(), "/ping");
  // Checked before the thread exists: an ASSERT that returned later would destroy a joinable
  // thread and end the whole program.
  ASSERT_EQ(warm.status, 200);
  std::promise<void> held, answered;
  std::atomic<bool> let_go{false};
  std::thread holder([&] {
    std::lock_guard g(store_->lock());
    // Told only after the lock is taken, so the ping below cannot slip in ahead of the holder.
    held.set_value();
    answered.get_future().wait_for(std::chrono::seconds(20));
    // Set while the lock is still held. A ping that had to wait for the lock can therefore return
    // only after this flag is true.
    let_go = true;
  });
  held.get_future().wait();
  const Wire w = get(port(), "/ping");
  // Read before the holder is released. After set_value the holder sets the flag in the good case
  // too, and the two cases could no longer be told apart.
  const bool waited = let_go.load();
  answered.set_value();
  holder.join();
  EXPECT_FALSE(waited) << "the ping waited for the Store lock";
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, warm.body);
}

// One GET and the reply it must have. An empty body string demands an empty body, while nullopt
// leaves the body unchecked apart from its length.
struct GetCase {
  const char* name;
  const char* target;
  int status;
  const char* ctype;
  std::optional<std::string> body;  // exact body when given
  const char* cache;                // nullptr: no Cache-Control header
};

// Walks paths through the prefix, the normalising, the file types and the photo folder. The
// targets are sent exactly as written, because get() does not tidy dots, slashes or backslashes
// before they reach the server.
TEST_F(RoutesTest, GetRoutesTable) {
  // The body of a 404 for a file that is not there. Refused paths and photos not found have a 404
  // too, but with an empty body and a type without charset, so the table tells the two kinds
  // apart.
  const std::string tapilmadi = "Tapılmadı";
  // The prefix comes off once: /kassa/index.html becomes the start page, while /kassa/kassa/ still
  // names a folder kassa that does not exist. The script line is added by the normalised path, so
  // /sub/../index.html has it and /sub/index.html does not. Photos go by their last component:
  // /m/img/a/b/../p1.jpg gives p1.jpg although a and b do not exist. The type of .js depends on
  // its case, as app.js and caps.JS show.
  const GetCase cases[] = {
      {"empty path via query", "?x=1", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"root", "/", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"index", "/index.html", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"index with query", "/index.html?v=3", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"bare prefix", "/kassa/", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"index behind prefix", "/kassa/index.html", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"prefix without slash", "/kassa", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"prefix removed once", "/kassa/kassa/", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"index in a sub-folder unchanged", "/sub/index.html", 200, "text/html; charset=utf-8", kPage, "no-cache"},
      {"index after normalising", "/sub/../index.html", 200, "text/html; charset=utf-8", kPageLocal,
       "no-cache"},
      {"index by dot form", "/./index.html", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"index by doubled slash", "//index.html", 200, "text/html; charset=utf-8", kPageLocal, "no-cache"},
      {"head tag with attributes or capitals", "/index2.html", 200, "text/html; charset=utf-8",
       std::string("<HEAD><head a=1>"), "no-cache"},
      {"script", "/app.js", 200, "application/javascript; charset=utf-8", std::string("let a = 1;"), "no-cache"},
      {"script behind prefix", "/kassa/app.js", 200, "application/javascript; charset=utf-8",
       std::string("let a = 1;"), "no-cache"},
      {"script in capitals by the table", "/caps.JS", 200, "text/javascript; charset=utf-8", std::string("x"),
       "no-cache"},
      {"json without charset", "/data.json", 200, "application/json", std::nullopt, "no-cache"},
      {"manifest.json", "/manifest.json", 200, "application/manifest+json; charset=utf-8", std::nullopt,
       "no-cache"},
      {"webmanifest", "/app.webmanifest", 200, "application/manifest+json; charset=utf-8", std::string("{}"),
       "no-cache"},
      {"plain text", "/notes.txt", 200, "text/plain; charset=utf-8", filler(2000), "no-cache"},
      {"unknown type", "/blob.qqq", 200, "application/octet-stream", std::string("\x01\x02"), "no-cache"},
      {"png", "/logo.png", 200, "image/png", std::string("\x89PNG"), "no-cache"},
      {"extension case ignored", "/upper.HTML", 200, "text/html; charset=utf-8", std::string("<p>"), "no-cache"},
      {"missing file", "/nope.js", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"folder is not a file", "/sub", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"folder with slash", "/sub/", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"api path by GET", "/api.php", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"api path by GET behind prefix", "/kassa/api.php", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"api.php that exists as a file", "/sub/api.php", 200, "application/octet-stream", std::string("php"),
       "no-cache"},
      {"percent escape taken literally", "/a%20b.txt", 200, "text/plain; charset=utf-8", std::string("literal"),
       "no-cache"},
      {"percent escape not decoded", "/app%2Ejs", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
      {"dot-dot inside the folder", "/sub/../app.js", 200, "application/javascript; charset=utf-8",
       std::string("let a = 1;"), "no-cache"},
      {"backslash separates", "/sub\\..\\app.js", 200, "application/javascript; charset=utf-8",
       std::string("let a = 1;"), "no-cache"},
      {"climbing out", "/../x", 404, "text/plain", std::string(), nullptr},
      {"name beginning with two dots", "/..hidden", 404, "text/plain", std::string(), nullptr},
      {"drive letter", "/C:/x", 404, "text/plain", std::string(), nullptr},
      {"photo", "/m/img/p1.jpg", 200, "image/jpeg", std::string("JPEGDATA"), "max-age=86400"},
      {"photo behind prefix", "/kassa/m/img/p1.jpg", 200, "image/jpeg", std::string("JPEGDATA"), "max-age=86400"},
      {"photo last component only", "/m/img/a/b/../p1.jpg", 200, "image/jpeg", std::string("JPEGDATA"),
       "max-age=86400"},
      {"photo backslash component", "/m/img/x\\p1.jpg", 200, "image/jpeg", std::string("JPEGDATA"),
       "max-age=86400"},
      {"photo name in capitals", "/m/img/P2.JPG", 404, "text/plain", std::string(), nullptr},
      {"photo of another type", "/m/img/p3.png", 404, "text/plain", std::string(), nullptr},
      {"photo with drive", "/m/img/C:p1.jpg", 404, "text/plain", std::string(), nullptr},
      {"photo missing", "/m/img/none.jpg", 404, "text/plain", std::string(), nullptr},
      {"photo folder itself", "/m/img/", 404, "text/plain", std::string(), nullptr},
      {"ping with query", "/ping?t=1", 200, "application/json; charset=utf-8", std::nullopt, nullptr},
      {"ping with trailing slash is a file", "/ping/", 404, "text/plain; charset=utf-8", tapilmadi, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire w = get(port(), c.target);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.header("Content-Type").value_or("<none>"), c.ctype);
    if (c.body) {
      EXPECT_EQ(w.body, *c.body);
    }
    // Compares the announced length with the bytes that really came, which also covers the rows
    // whose body is left open.
    EXPECT_EQ(w.header("Content-Length").value_or("<none>"), std::to_string(w.body.size()));
    if (c.cache) {
      EXPECT_EQ(w.header("Cache-Control").value_or("<none>"), c.cache);
    } else {
      // The 404 replies and the ping carry no caching rule, and a header sent by mistake would
      // fail here.
      EXPECT_FALSE(w.header("Cache-Control").has_value());
    }
    EXPECT_EQ(w.header("X-Content-Type-Options").value_or(""), "nosniff");
    EXPECT_FALSE(w.header("Content-Encoding").has_value()) << "no gzip asked for";
    EXPECT_TRUE(w.closed);
  }
}

TEST_F(RoutesTest, HeadersComeInTheirFixedOrder) {
  // A compressible file asked for with gzip has both optional headers, Content-Encoding and
  // Cache-Control, so one reply shows the place of all seven.
  Wire w = get(port(), "/over.css", "GET", {"Accept-Encoding: gzip"});
  EXPECT_EQ(w.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(w.header_names(), (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                                        "X-Content-Type-Options", "Content-Encoding",
                                                        "Cache-Control"}));
  // rfind with position 0 matches at the start only, so this checks the name and leaves the rest
  // of the value open.
  EXPECT_EQ(w.header("Server").value().rfind("VelmoraTovra ", 0), 0u);
  EXPECT_FALSE(w.header("Vary").has_value());
}

// One file asked for with one Accept-Encoding value, and whether the reply must come compressed.
struct ZipCase {
  const char* name;
  const char* target;
  const char* accept;  // nullptr: no Accept-Encoding
  bool zipped;
};

TEST_F(RoutesTest, CompressionTable) {
  // Three things decide: a body over 1500 bytes, a suitable type, and the lower-case text gzip
  // somewhere in the header. The header is searched, not parsed, so gzip;q=0 and x-gzip count
  // while GZIP does not. Among types, application/json is compressed, but
  // application/manifest+json and text/plain are not.
  const ZipCase cases[] = {
      {"exactly 1500 bytes stays plain", "/exact.css", "gzip", false},
      {"1501 bytes of css compressed", "/over.css", "gzip", true},
      {"1501 bytes of html compressed", "/over.html", "gzip, deflate, br", true},
      {"script compressed", "/big.js", "br;q=1, gzip;q=0.5", true},
      {"gzip with q=0 still counts", "/big.js", "gzip;q=0", true},
      {"x-gzip contains gzip", "/big.js", "x-gzip", true},
      {"GZIP in capitals does not count", "/big.js", "GZIP", false},
      {"no Accept-Encoding", "/big.js", nullptr, false},
      {"json file compressed", "/data.json", "gzip", true},
      {"manifest of the same size not", "/manifest.json", "gzip", false},
      {"plain text never", "/notes.txt", "gzip", false},
      {"start page under the limit", "/", "gzip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> h;
    if (c.accept) h.push_back(std::string("Accept-Encoding: ") + c.accept);
    // Asked for without Accept-Encoding, this is the reference for both outcomes: the unpacked
    // body must equal it, and so must a body left plain.
    Wire plain = get(port(), c.target);
    Wire w = get(port(), c.target, "GET", h);
    ASSERT_EQ(w.status, 200);
    EXPECT_EQ(w.header("Content-Encoding").has_value(), c.zipped);
    EXPECT_EQ(w.header("Content-Length").value_or(""), std::to_string(w.body.size()));
    if (c.zipped) {
      EXPECT_EQ(gunzip(w.body), plain.body);
      // Makes sure that the packed form was worth sending and is not just a gzip wrapping around
      // the same bytes.
      EXPECT_LT(w.body.size(), plain.body.size());
    } else {
      EXPECT_EQ(w.body, plain.body);
    }
  }
}

TEST_F(RoutesTest, AcceptEncodingIsTakenFromItsFirstOccurrence) {
  // Both lines are sent in this order. The first one wins, and its name is matched in any case, as
  // the second request shows with accept-encoding in small letters. X-Token and User-Agent follow
  // the opposite rule, where the last value counts.
  Wire first_plain = get(port(), "/big.js", "GET", {"Accept-Encoding: identity", "Accept-Encoding: gzip"});
  EXPECT_FALSE(first_plain.header("Content-Encoding").has_value());
  Wire first_gzip = get(port(), "/big.js", "GET", {"accept-encoding: gzip", "Accept-Encoding: identity"});
  EXPECT_EQ(first_gzip.header("Content-Encoding").value_or(""), "gzip");
}

TEST_F(RoutesTest, HeadGivesTheGetReplyWithoutItsBody) {
  // Takes in the start page, a script, a photo, the ping and both kinds of 404, each with and
  // without gzip, which makes 14 pairs of requests.
  for (const char* target : {"/", "/kassa/", "/big.js", "/m/img/p1.jpg", "/ping", "/nope", "/../x"}) {
    for (bool zip : {false, true}) {
      SCOPED_TRACE(std::string(target) + (zip ? " gzip" : ""));
      std::vector<std::string> h;
      if (zip) h.push_back("Accept-Encoding: gzip");
      Wire g = get(port(), target, "GET", h);
      Wire hd = get(port(), target, "HEAD", h);
      EXPECT_EQ(hd.status_line, g.status_line);
      // The whole list is compared, so a HEAD must announce the Content-Length of the body that
      // GET would send, not 0. Date is included, so the clock must read the same for both.
      EXPECT_EQ(hd.headers, g.headers);
      EXPECT_EQ(hd.body, "");
      EXPECT_TRUE(hd.closed);
    }
  }
}

// The headers of a reply but its Date, which moves with the clock.
std::vector<std::pair<std::string, std::string>> dateless(const Wire& w) {
  // Works on a copy, and erase_if keeps the order of what remains, so comparing two results still
  // checks the order of the headers.
  auto h = w.headers;
  std::erase_if(h, [](const auto& f) { return f.first == "Date"; });
  return h;
}

// A HEAD takes what GET shares of a file: its version, read once, and its gzip, made
// once, however many HEADs come after the version has gone; the headers are GET's.
TEST_F(RoutesTest, HeadsOfALargeFileReadAndCompressItOnce) {
  const std::string script = script_bytes(600000, 'h');  // more than any kept copy
  write_file(web() / "large.js", script);
  write_file(img() / "2_4_00c0ffee.jpg", script_bytes(100000, 'q'));
  // A Content of the test's own, apart from the running server, so that its counts start at zero
  // and move only by the calls below.
  http::Content content{*store_, web().string(), img().string()};
  // Runs one request through the cycle without a socket. Head and body of the reply are kept apart
  // in Outgoing, so they are joined before parsing. The result of reply() is used unchecked, which
  // relies on may_wait giving a reply and not an empty optional.
  auto ask = [&](const std::string& method, const std::string& target, bool zip) {
    http::RequestCycle ex;
    std::string req = method + " " + target + " HTTP/1.0\r\n" + (zip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    ex.take(req.data(), req.size());
    http::Outgoing out = *ex.take_whole().reply(content, "127.0.0.1", http::Disk::may_wait);
    return parse_wire(out.bytes + std::string(out.body.bytes));
  };
  struct Step {
    const char* method;
    const char* target;
    bool zip;
    uint64_t reads, gzips;  // the cache's counts after the step
  };
  // The first HEAD reads and compresses the script, giving 1 and 1. The next three find both at
  // hand, also by way of the prefix. The photo adds one read, giving 2, and its gzip request adds
  // nothing because photos are not compressed.
  const std::vector<Step> steps = {
      {"HEAD", "/large.js", true, 1, 1},
      {"HEAD", "/large.js", true, 1, 1},
      {"HEAD", "/kassa/large.js", true, 1, 1},
      {"HEAD", "/large.js", false, 1, 1},
      {"HEAD", "/m/img/2_4_00c0ffee.jpg", false, 2, 1},
      {"HEAD", "/m/img/2_4_00c0ffee.jpg", true, 2, 1},
  };
  std::vector<Wire> heads;
  // The HEADs come before any GET, so none of them can profit from work that a GET has done. The
  // counts are checked after each step to show which one caused an extra read.
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.method) + " " + s.target + (s.zip ? " gzip" : ""));
    heads.push_back(ask(s.method, s.target, s.zip));
    EXPECT_EQ(content.files().reads(), s.reads);
    EXPECT_EQ(content.files().gzips(), s.gzips);
  }
  for (size_t k = 0; k < steps.size(); ++k) {
    SCOPED_TRACE(std::string(steps[k].target) + (steps[k].zip ? " gzip" : ""));
    // Now the same requests by GET, in the same order, so that heads[k] and full belong together.
    Wire full = ask("GET", steps[k].target, steps[k].zip);
    EXPECT_EQ(heads[k].status_line, full.status_line);
    EXPECT_EQ(dateless(heads[k]), dateless(full));
    EXPECT_EQ(heads[k].body, "");
    EXPECT_EQ(full.header("Content-Length").value_or(""), std::to_string(full.body.size()));
  }
  // A new version of the file is read for the next HEAD, and its length told.
  write_file(web() / "large.js", script + "// more");
  // Taken afresh, since the GETs above may have read the file again. Only the difference made by
  // the next HEAD counts.
  const uint64_t reads = content.files().reads();
  Wire head = ask("HEAD", "/large.js", false);
  EXPECT_EQ(content.files().reads(), reads + 1);
  // The added text is 7 bytes, so the length must go from 600000 to 600007. An old length kept
  // from the earlier version would show here.
  EXPECT_EQ(head.header("Content-Length").value_or(""), std::to_string(script.size() + 7));
  // Over the socket, a HEAD whose lengths are at hand is answered like any other.
  Wire wire_head = get(port(), "/large.js", "HEAD", {"Accept-Encoding: gzip"});
  Wire wire_get = get(port(), "/large.js", "GET", {"Accept-Encoding: gzip"});
  EXPECT_EQ(dateless(wire_head), dateless(wire_get));
  EXPECT_EQ(wire_head.body, "");
}

// A file not read (or not compressed) yet is not at hand: the look leaves the request as
// it was, the reply made where the disk may wait is the file's, and once the file is
// kept the same reply is at hand.
TEST_F(RoutesTest, ARequestTheDiskMustAnswerIsAnsweredAfterALookAtWhatIsAtHand) {
  const std::string script = script_bytes(50000, 'f');
  write_file(web() / "fresh.js", script);
  http::Content content{*store_, web().string(), img().string()};
  // Builds a complete request that has not been answered yet, so the test can ask it for a reply
  // more than once.
  auto whole = [](bool zip) {
    http::RequestCycle ex;
    std::string req = std::string("GET /fresh.js HTTP/1.0\r\n") + (zip ? "Accept-Encoding: gzip\r\n" : "") + "\r\n";
    ex.take(req.data(), req.size());
    return ex.take_whole();
  };
  auto wire = [](const http::Outgoing& out) { return parse_wire(out.bytes + std::string(out.body.bytes)); };
  // The order matters because content is shared by both rounds. In the second round the plain file
  // is already kept, so the empty answer at first is due to the gzip that has not been made.
  for (bool zip : {false, true}) {
    SCOPED_TRACE(zip ? "gzip" : "plain");
    http::WholeRequest req = whole(zip);
    EXPECT_FALSE(req.reply(content, "", http::Disk::at_hand));
    // The same request object as in the look before. If that look had used up any part of it, this
    // reply would be wrong.
    std::optional<http::Outgoing> from_disk = req.reply(content, "", http::Disk::may_wait);
    ASSERT_TRUE(from_disk);
    Wire w = wire(*from_disk);
    EXPECT_EQ(w.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(w.header("Content-Encoding").has_value(), zip);
    if (!zip) {
      EXPECT_EQ(w.body, script);
    }
    // A new request, now answered without the disk: the round before has left the file, or its
    // gzip, in the cache.
    std::optional<http::Outgoing> at_hand = whole(zip).reply(content, "", http::Disk::at_hand);
    ASSERT_TRUE(at_hand);
    Wire kept = wire(*at_hand);
    EXPECT_EQ(dateless(kept), dateless(w));
    EXPECT_EQ(kept.body, w.body);
  }
}

// Checks that slow readers of big bodies get complete replies while several are under way, some of
// them for the same file.
TEST_F(RoutesTest, LargeFilesAndPhotosReachClientsWholeWhileOthersTakeTheirsSlowly) {
  const std::string script = script_bytes(600000, 'a');  // more than any kept copy
  const std::string photo = script_bytes(100000, 'p');
  write_file(web() / "large.js", script);
  write_file(img() / "1_3_00c0ffee.jpg", photo);
  // For a zipped reply the length is not known beforehand, so it is given as 0 and the test
  // compares Content-Length with the bytes received instead.
  struct Ask {
    const char* request;
    std::string want;  // the body, unzipped (none for HEAD)
    size_t length;     // Content-Length
    bool zipped;
  };
  const std::vector<Ask> asks = {
      {"GET /large.js HTTP/1.0\r\n\r\n", script, script.size(), false},
      {"GET /kassa/large.js HTTP/1.0\r\n\r\n", script, script.size(), false},
      {"GET /large.js HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n", script, 0, true},
      {"HEAD /large.js HTTP/1.0\r\n\r\n", "", script.size(), false},
      {"GET /m/img/1_3_00c0ffee.jpg HTTP/1.0\r\n\r\n", photo, photo.size(), false},
      {"GET /m/img/1_3_00c0ffee.jpg HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n", photo, photo.size(), false},
  };
  // Every reply is under way at once, each held by a small window, before any is read.
  namespace asio = boost::asio;
  asio::io_context io;
  // Declared after io, so the sockets are destroyed before the io_context they belong to.
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> held;
  for (const Ask& a : asks) {
    auto s = std::make_unique<asio::ip::tcp::socket>(io);
    s->open(asio::ip::tcp::v4());
    // Set before connect, because the window offered to the server is settled when the connection
    // is made. With about 4 KB of room, a body of 600000 bytes cannot leave the server in one go.
    s->set_option(asio::socket_base::receive_buffer_size(4096));
    s->connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port())});
    asio::write(*s, asio::buffer(std::string(a.request)));
    held.push_back(std::move(s));
  }
  // Gives the server time to fill the small windows, so that the replies are really stuck halfway
  // when reading begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (size_t k = 0; k < asks.size(); ++k) {
    SCOPED_TRACE(asks[k].request);
    std::string got;
    // The sockets are drained one after another, so the last reply stays held until the five
    // before it are complete.
    ASSERT_TRUE(closed_by_server(*held[k], std::chrono::seconds(10), &got));
    Wire w = parse_wire(got);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.header("Content-Encoding").has_value(), asks[k].zipped);
    EXPECT_EQ(w.header("Content-Length").value_or(""),
              std::to_string(asks[k].zipped ? w.body.size() : asks[k].length));
    // Compared inside EXPECT_TRUE so that a failure prints the size and not hundreds of thousands
    // of bytes.
    EXPECT_TRUE((asks[k].zipped ? gunzip(w.body) : w.body) == asks[k].want)
        << "body of " << w.body.size() << " bytes differs";
  }
}

TEST_F(RoutesTest, WithoutAWebFolderFilesAreMissingAndTheRestWorks) {
  // The path is never created. restart() gives a new server on a new port, which is why port() is
  // asked again in each call below.
  restart({}, (dir_->path() / "no-such-web").string());
  EXPECT_EQ(get(port(), "/").status, 404);
  EXPECT_EQ(get(port(), "/").body, "Tapılmadı");
  EXPECT_EQ(get(port(), "/app.js").body, "Tapılmadı");
  EXPECT_EQ(get(port(), "/ping").status, 200);
  EXPECT_EQ(get(port(), "/m/img/p1.jpg").body, "JPEGDATA");
  Wire api = post(port(), "/api.php", "{}");
  // An empty object names no action, so this error comes from the API itself and shows that it
  // works without the web folder.
  EXPECT_EQ(api.status, 400);
  EXPECT_EQ(api.body, "{\"ok\": false, \"error\": \"Naməlum əmr\"}");
}

// ---- POST

TEST_F(RoutesTest, PostToOtherPathsGetsTheCompactReplyWithoutReadingTheBody) {
  // Near misses of the API path: a slash after it, a letter after it, and capitals. The ending is
  // compared exactly.
  for (const char* target : {"/", "/api.php/", "/api.phpx", "/x/api.PHP", "/index.html"}) {
    SCOPED_TRACE(target);
    auto t0 = std::chrono::steady_clock::now();
    // The announced body never comes: the reply must not wait for it.
    Wire w = send_raw(port(), std::string("POST ") + target + " HTTP/1.1\r\nContent-Length: 500\r\n\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.header("Content-Type").value_or(""), "application/json");
    // Written without blanks, 12 bytes in all, unlike the API's own errors, which have a blank
    // after each colon and comma.
    EXPECT_EQ(w.body, "{\"ok\":false}");
    EXPECT_EQ(w.body.size(), 12u);
    EXPECT_FALSE(w.header("Cache-Control").has_value());
  }
}

TEST_F(RoutesTest, EveryPathEndingInApiPhpIsTheApi) {
  // The query is cut off before the ending is compared: /api.php?x=1&y=/z ends in /z as a whole,
  // but its path ends in /api.php.
  for (const char* target : {"/api.php", "/kassa/api.php", "/any/where/api.php", "/api.php?x=1&y=/z",
                             "/kassa/api.php?a=login"}) {
    SCOPED_TRACE(target);
    Wire w = post(port(), target, "{\"a\": \"nope\"}");
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.header("Content-Type").value_or(""), "application/json; charset=utf-8");
    EXPECT_EQ(w.header("Cache-Control").value_or(""), "no-store");
    EXPECT_EQ(w.body, "{\"ok\": false, \"error\": \"Naməlum əmr\"}");
  }
}

TEST_F(RoutesTest, PostWithoutContentLengthReachesTheApiWithTheEmptyObject) {
  // The bytes after the blank line form a login, yet the answer is that of an unknown action.
  // Without a Content-Length they are not read as a body.
  Wire w = send_raw(port(), "POST /api.php HTTP/1.0\r\n\r\n{\"a\": \"login\"}");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "{\"ok\": false, \"error\": \"Naməlum əmr\"}");
  EXPECT_EQ(StoreInternals::last_req(*store_).count("127.0.0.1"), 1u) << "the API noted the device";
}

TEST_F(RoutesTest, ContentLengthWithBlanksAroundIsRead) {
  // The body proper is 12 bytes long and the X is the thirteenth. Had it been taken in, the text
  // would no longer be valid JSON and the reply would be the one for unusable bodies.
  Wire w = send_raw(port(), "POST /api.php HTTP/1.1\r\nContent-Length:    12   \r\n\r\n{\"a\": \"nop\"}X");
  EXPECT_EQ(w.body, "{\"ok\": false, \"error\": \"Naməlum əmr\"}");
}

TEST_F(RoutesTest, UnusableBodiesGetSehvSorguAndNoteNoDevice) {
  // The doubled backslashes put the escapes themselves into the reply, so this text is pure ASCII,
  // while the API's own errors carry UTF-8 letters.
  const std::string sehv = "{\"ok\": false, \"error\": \"S\\u0259hv sor\\u011fu\"}";
  ASSERT_EQ(sehv.size(), 46u);
  // Four kinds of trouble: broken UTF-8, with an encoded surrogate and an overlong form among it;
  // a byte order mark; text that is not strict JSON; and valid JSON that is not an object.
  const char* bodies[] = {"   ", "\xEF\xBB\xBF{}", "{\"a\": \"\xC3\x28\"}", "\xFF", "[]", "[1]", "1", "\"x\"",
                          "true", "false", "null", "{", "{\"a\": 1,}", "{'a': 1}", "NaN", "{} {}",
                          "{\"a\": \"\xED\xA0\x80\"}", "\xC0\xAF"};
  for (const char* b : bodies) {
    SCOPED_TRACE(b);
    Wire w = post(port(), "/api.php", b);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.header("Content-Type").value_or(""), "application/json");
    EXPECT_EQ(w.body, sehv);
    EXPECT_FALSE(w.header("Cache-Control").has_value());
  }
  // The body is judged before the device is noted, so a caller sending rubbish leaves no trace. A
  // request without any body does leave one, as the test further up shows.
  EXPECT_TRUE(StoreInternals::last_req(*store_).empty());
}

TEST_F(RoutesTest, LoginOverHttpGivesTokenAndBootAndLastHeaderValueWins) {
  make_shop();
  Wire w = post(port(), "/kassa/api.php", "{\"a\": \"login\", \"phone\": \"050 123 45 67\", \"pass\": \"sirr123\"}",
                {"User-Agent: first", "user-agent: Telefon"});
  ASSERT_EQ(w.status, 200) << w.body;
  Json r = Json::parse(w.body);
  ASSERT_TRUE(r["token"].is_string());
  std::vector<std::string> keys;
  for (auto& el : r.items()) keys.push_back(el.key());
  // The order of the keys is compared too, which needs a Json type that keeps them as they came
  // and does not sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{"token", "ok", "acc", "staff", "products", "now"}));
  EXPECT_EQ(r["acc"]["biz"], "Dadlı Büfə");
  EXPECT_EQ(store_->one("SELECT ua FROM sessions"), "Telefon");

  std::string token = r["token"];
  // The good token stands last here and first in the request after it. The two together show that
  // the last value decides, and not just any value that fits.
  Wire boot = post(port(), "/api.php", "{\"a\": \"boot\"}", {"X-Token: wrong", "x-TOKEN: " + token});
  EXPECT_EQ(boot.status, 200) << boot.body;
  Wire wrong_last = post(port(), "/api.php", "{\"a\": \"boot\"}", {"X-Token: " + token, "X-Token: wrong"});
  EXPECT_EQ(wrong_last.status, 401);
  EXPECT_EQ(wrong_last.body, "{\"ok\": false, \"error\": \"Giriş lazımdır\", \"relogin\": true}");
}

TEST_F(RoutesTest, LargeApiRepliesAreCompressedForGzipClients) {
  make_shop();
  // Forty products bring the boot reply over the 1500 bytes from which compression starts. The
  // ASSERT on the plain size below guards this, should the reply ever shrink.
  for (int k = 0; k < 40; ++k)
    store_->q("INSERT INTO products(name, price, pos, updated_at) VALUES (?, 1.5, ?, ?)", {"Məhsul " + std::to_string(k), k, now()});
  Wire login = post(port(), "/api.php", "{\"a\": \"login\", \"phone\": \"994501234567\", \"pass\": \"sirr123\"}");
  std::string token = Json::parse(login.body)["token"];
  Wire plain = post(port(), "/api.php", "{\"a\": \"boot\"}", {"X-Token: " + token});
  ASSERT_GT(plain.body.size(), 1500u);
  Wire zipped = post(port(), "/api.php", "{\"a\": \"boot\"}", {"X-Token: " + token, "Accept-Encoding: gzip"});
  EXPECT_EQ(zipped.header("Content-Encoding").value_or(""), "gzip");
  EXPECT_EQ(zipped.header_names(), (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length",
                                                             "X-Content-Type-Options", "Content-Encoding",
                                                             "Cache-Control"}));
  // These are two separate boots, so the comparison also needs the reply to be the same both
  // times.
  EXPECT_EQ(gunzip(zipped.body), plain.body);
}

TEST_F(RoutesTest, AnUnexpectedFailureOfTheApiIsA500) {
  // Another connection holds the write lock for longer than the Store waits (5 s), so
  // the action's transaction cannot begin.
  SQLite::Database other(store_->db_path(), SQLite::OPEN_READWRITE);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock until its first
  // write, and the action would go through.
  other.exec("BEGIN IMMEDIATE");
  const std::string body = "{\"a\": \"boot\"}";
  // Sent by send_raw and not by post() because it needs a longer wait: 15 s leaves room for the 5
  // s the Store spends on the lock.
  Wire w = send_raw(port(),
                    "POST /api.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\n\r\n" + body,
                    std::chrono::milliseconds(15000));
  other.exec("ROLLBACK");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.header("Content-Type").value_or(""), "application/json; charset=utf-8");
  EXPECT_EQ(w.header("Cache-Control").value_or(""), "no-store");
  EXPECT_EQ(w.body, "{\"ok\": false, \"error\": \"Server xətası: DatabaseError: database is locked\"}");
}

TEST_F(RoutesTest, AReplyWithANonFiniteNumberIsA500NotInvalidJson) {
  make_shop();
  // A price that no JSON parser can read, as an older version could leave one.
  store_->q("INSERT INTO products(name, price, updated_at) VALUES ('Köhnə', 9e999, ?)", {now()});
  Wire login = post(port(), "/api.php", "{\"a\": \"login\", \"phone\": \"994501234567\", \"pass\": \"sirr123\"}");
  EXPECT_EQ(login.status, 500);
  EXPECT_EQ(login.header("Cache-Control").value_or(""), "no-store");
  EXPECT_EQ(login.body,
            "{\"ok\": false, \"error\": \"Server xətası: ValueError: a number that is not finite has no JSON "
            "form\"}");
}

TEST(FailureText, NamesTheTypeAndKeepsAnEmptyMessage) {
  // The blank after the colon stays even with no message. A standard invalid_argument is named
  // ValueError just like a Failure of kind value.
  EXPECT_EQ(http::failure_text(Failure(FailureKind::value, "")), "Server xətası: ValueError: ");
  EXPECT_EQ(http::failure_text(std::invalid_argument("bad id")), "Server xətası: ValueError: bad id");
}

}  // namespace
}  // namespace tovra::testing
