// Malformed and hostile requests: each gets a defined reply or a clean close, and the
// server answers a normal request right after it.
#include <chrono>
#include <thread>

#include "tests/server/server_fixture.h"

namespace tovra::testing {
namespace {

// The letters outside ASCII stand here as backslash-u escapes, six ASCII characters each, while
// kNamelum holds them as raw UTF-8. Bodies are compared byte for byte, so the two spellings must
// stay different. In the table this reply goes with a refused length or unreadable JSON, and
// kNamelum with JSON that was read but holds no known action.
const std::string kSehv = "{\"ok\": false, \"error\": \"S\\u0259hv sor\\u011fu\"}";
const std::string kNamelum = "{\"ok\": false, \"error\": \"Naməlum əmr\"}";

// One row of the table, filled in field order. An empty body means the body is not compared, so a
// row cannot demand an empty one.
struct Hostile {
  std::string name;
  std::string bytes;
  bool half_close;   // the client ends its sending side after the bytes
  int status;        // 0: the connection is dropped without a reply
  std::string body;  // exact body when not empty
};

// A literal with its NUL bytes.
template <size_t N>
std::string lit(const char (&s)[N]) {
  // N counts the closing NUL, so N - 1 keeps the inner ones: the literal "{\0}" has N = 4 and
  // gives 3 bytes. Building the string from a plain pointer would stop after "{".
  return std::string(s, N - 1);
}

// Each line in length_lines must bring its own CRLF; only the blank line that ends the head is
// added here. Nothing compares the announced length with the body, which lets rows announce 100
// bytes and send 10.
std::string post_with(const std::string& length_lines, const std::string& body) {
  return "POST /api.php HTTP/1.1\r\nHost: x\r\n" + length_lines + "\r\n" + body;
}

// Announces the true byte count, so a refusal comes from the body itself and not from its framing.
std::string cl_post(const std::string& body) {
  return post_with("Content-Length: " + std::to_string(body.size()) + "\r\n", body);
}

// Sends exactly n header lines, without a Host line, so 100 and 101 fall on either side of the
// limit.
std::string many_headers(size_t n) {
  std::string s = "GET /ping HTTP/1.1\r\n";
  for (size_t k = 0; k < n; ++k) s += "X-H" + std::to_string(k) + ": v\r\n";
  return s + "\r\n";
}

class HostileTest : public ServerTest {
 protected:
  // The base set-up runs first because restart replaces the limits of the server it made. The 400
  // ms must stay well below the 5 s that send_raw waits, or a quiet row would end by the client's
  // wait.
  void SetUp() override {
    ServerTest::SetUp();
    // A short read timeout keeps the cases that go quiet fast.
    restart(ServerLimits{std::chrono::milliseconds(400), 64});
  }
};

TEST_F(HostileTest, EveryHostileRequestGetsADefinedAnswerAndTheServerGoesOn) {
  // The text around the padding takes 23 bytes, so this body has 1,999,023 bytes and stays under
  // the 2,000,000 limit.
  const std::string big_object = "{\"a\": \"nop\", \"pad\": \"" + std::string(1999000, 'x') + "\"}";
  std::string deep_array(100000, '[');
  deep_array += std::string(100000, ']');
  std::string deep_600, deep_500;
  // Every brace is closed, so depth is the only ground for refusal. deep_500 is one object around
  // 500 arrays, 501 levels, and is expected to be read.
  for (int k = 0; k < 600; ++k) deep_600 += "{\"a\": ";
  deep_600 += "1" + std::string(600, '}');
  deep_500 = "{\"a\": \"nop\", \"x\": ";
  for (int k = 0; k < 500; ++k) deep_500 += "[";
  deep_500 += std::string(500, ']') + "}";
  // The object takes 12 bytes and blanks fill it up to exactly 2,000,000. Blanks after a JSON
  // value are allowed, so the whole body still parses.
  std::string padded = "{\"a\": \"nop\"}";
  padded += std::string(2000000 - padded.size(), ' ');
  // One byte over the limit: the first 2,000,000 bytes lack the closing brace, so the cut body is
  // no longer JSON.
  std::string over_cap = "{\"a\": \"nop\", \"pad\": \"" + std::string(2000001 - 23, 'x') + "\"}";
  ASSERT_EQ(over_cap.size(), 2000001u);
  std::string binary;
  // Neighbouring bytes differ by 131 modulo 256, so a line feed never follows a line feed or a
  // carriage return, and no blank line ends the head. The row therefore closes its sending side to
  // finish the request.
  for (int k = 0; k < 512; ++k) binary += static_cast<char>((k * 131 + 7) & 0xFF);

  // Rows work in pairs that differ in one point. The same cut head gets 400 after EOF but no reply
  // after silence, since only EOF tells the server that nothing more will come. The "+5" row
  // really sends five bytes, so the sign alone is at fault. Two equal lengths count as one, and an
  // empty length reads no body, so both end in kNamelum.
  const std::vector<Hostile> cases = {
      {"garbage line", "garbage\r\n\r\n", false, 400, ""},
      {"method alone", "GET\r\n\r\n", false, 400, ""},
      {"no version (HTTP/0.9 form)", "GET /\r\n\r\n", false, 400, ""},
      {"four words", "GET / HTTP/1.1 extra\r\n\r\n", false, 400, ""},
      {"doubled blank", "GET  / HTTP/1.1\r\n\r\n", false, 400, ""},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", false, 505, ""},
      {"HTTP/0.9 named", "GET / HTTP/0.9\r\n\r\n", false, 505, ""},
      {"bad version digits", "GET / HTTP/1.x\r\n\r\n", false, 400, ""},
      {"other protocol", "GET / FTP/1.0\r\n\r\n", false, 400, ""},
      {"PUT", "PUT /api.php HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", false, 501, ""},
      {"DELETE", "DELETE / HTTP/1.1\r\n\r\n", false, 501, ""},
      {"lower-case get", "get / HTTP/1.1\r\n\r\n", false, 501, ""},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\n\r\n", false, 501, ""},
      {"CONNECT", "CONNECT 127.0.0.1:80 HTTP/1.1\r\n\r\n", false, 501, ""},
      {"method with a bracket", "G(T / HTTP/1.1\r\n\r\n", false, 400, ""},
      {"target with a control byte", "GET /a\x01 HTTP/1.1\r\n\r\n", false, 400, ""},
      {"100 KB request line", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n", false, 414, ""},
      {"100 KB header line", "GET / HTTP/1.1\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n", false, 431, ""},
      {"10,000 headers", many_headers(10000), false, 431, ""},
      {"101 headers", many_headers(101), false, 431, ""},
      {"100 headers are fine", many_headers(100), false, 200, ""},
      {"header without colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", false, 400, ""},
      {"blank before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", false, 400, ""},
      {"folded header line", "GET / HTTP/1.1\r\nX-A: 1\r\n  2\r\n\r\n", false, 400, ""},
      {"NUL in a header value", lit("GET / HTTP/1.1\r\nX-A: 1\0 2\r\n\r\n"), false, 400, ""},
      {"header name not a token", "GET / HTTP/1.1\r\nX@Y: 1\r\n\r\n", false, 400, ""},
      {"empty head", "\r\n\r\n", false, 400, ""},
      {"bare line feeds are read", "GET /ping HTTP/1.0\n\n", false, 200, ""},
      {"chunked body not served", post_with("Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"), false, 501, ""},
      {"Content-Length +5", post_with("Content-Length: +5\r\n", "{}   "), false, 400, kSehv},
      {"Content-Length -1", post_with("Content-Length: -1\r\n", "{}"), false, 400, kSehv},
      {"Content-Length -0", post_with("Content-Length: -0\r\n", ""), false, 400, kSehv},
      {"Content-Length abc", post_with("Content-Length: abc\r\n", "{}"), false, 400, kSehv},
      {"Content-Length 1.5", post_with("Content-Length: 1.5\r\n", "{}"), false, 400, kSehv},
      {"Content-Length 0x10", post_with("Content-Length: 0x10\r\n", "{}"), false, 400, kSehv},
      {"Content-Length list", post_with("Content-Length: 2, 2\r\n", "{}"), false, 400, kSehv},
      {"Content-Length blank inside", post_with("Content-Length: 1 2\r\n", "{}"), false, 400, kSehv},
      {"two different Content-Lengths", post_with("Content-Length: 2\r\nContent-Length: 3\r\n", "{} "), false, 400,
       kSehv},
      {"two equal Content-Lengths", post_with("Content-Length: 2\r\ncontent-length: 2\r\n", "{}"), false, 400,
       kNamelum},
      {"empty Content-Length counts as 0", post_with("Content-Length: \r\n", "{\"a\": 1}"), false, 400, kNamelum},
      {"body shorter than announced, then EOF", post_with("Content-Length: 100\r\n", "{\"a\": \"x\"}"), true, 400,
       kNamelum},
      {"huge Content-Length, short body, EOF", post_with("Content-Length: 99999999999999999999999\r\n", "{}"), true,
       400, kNamelum},
      {"body shorter than announced, then silence", post_with("Content-Length: 100\r\n", "{\"a\""), false, 0, ""},
      {"head cut short, then EOF", "GET /ping HTTP/1.1\r\nHost: x", true, 400, ""},
      {"head cut short, then silence", "GET /ping HTTP/1.1\r\nHost: x", false, 0, ""},
      {"nothing at all, then EOF", "", true, 0, ""},
      {"invalid UTF-8", cl_post("{\"a\": \"\xC3\x28\"}"), false, 400, kSehv},
      {"overlong UTF-8", cl_post("{\"a\": \"\xE0\x80\xAF\"}"), false, 400, kSehv},
      {"byte-order mark", cl_post("\xEF\xBB\xBF{\"a\": \"boot\"}"), false, 400, kSehv},
      {"NUL bytes in the body", cl_post(lit("{\0}")), false, 400, kSehv},
      {"JSON nested 100,000 deep", cl_post(deep_array), false, 400, kSehv},
      {"objects nested 600 deep", cl_post(deep_600), false, 400, kSehv},
      {"arrays nested 500 deep reach the API", cl_post(deep_500), false, 400, kNamelum},
      {"brackets inside strings do not count", cl_post("{\"a\": \"nop\", \"s\": \"" + std::string(5000, '[') + "\"}"),
       false, 400, kNamelum},
      {"2,000,001-byte body is cut and refused", cl_post(over_cap), false, 400, kSehv},
      {"2,000,000-byte body is read whole", cl_post(padded), false, 400, kNamelum},
      {"1,999,000-byte string", cl_post(big_object), false, 400, kNamelum},
      {"50 MB announced, 2 MB sent", post_with("Content-Length: 50000000\r\n", over_cap), false, 400, kSehv},
      {"binary garbage", binary, true, 400, ""},
      {"non-ASCII target", "GET /\xC5\x9F.html HTTP/1.1\r\n\r\n", false, 404, "Tapılmadı"},
      {"GET with a body", "GET /ping HTTP/1.1\r\nContent-Length: 5\r\n\r\nxxxxx", false, 200, ""},
      {"absolute-form target", "GET http://127.0.0.1/ping HTTP/1.1\r\n\r\n", false, 404, "Tapılmadı"},
      {"JSON with NaN", cl_post("{\"a\": NaN}"), false, 400, kSehv},
      {"duplicate keys, last wins", cl_post("{\"a\": \"boot\", \"a\": \"nop\"}"), false, 400, kNamelum},
  };
  // The loop below would pass on an empty table as well; this sets a floor for the number of rows.
  ASSERT_GE(cases.size(), 40u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The checks in the loop are EXPECTs, so a failing row does not keep the later ones from
    // running, and the trace names it.
    Wire w = send_raw(port(), c.bytes, std::chrono::seconds(5), c.half_close);
    EXPECT_TRUE(w.closed) << "the server ends every connection";
    // Closing a TCP socket with unread bytes can send a reset that destroys the reply on its way.
    // The rows that send more than the server reads, such as the 2,000,001-byte body, depend on
    // this check.
    EXPECT_FALSE(w.reset) << "no reset after a reply";
    EXPECT_EQ(w.status, c.status) << w.raw.substr(0, 200);
    if (c.status == 0) {
      EXPECT_EQ(w.raw, "");
    } else {
      // A missing header becomes an empty text, which equals no number, so the header must be
      // there as well as match.
      EXPECT_EQ(w.header("Content-Length").value_or(""), std::to_string(w.body.size()));
    }
    if (!c.body.empty()) {
      EXPECT_EQ(w.body, c.body);
    }
    Wire after = get(port(), "/ping");
    EXPECT_EQ(after.status, 200);
  }
  // The last connection thread may still be closing its socket.
  for (int k = 0; k < 400 && server_->active_connections() != 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above sleeps at most 400 times 5 ms, two seconds in all; a connection still counted
  // after that fails the test.
  EXPECT_EQ(server_->active_connections(), 0);
}

}  // namespace
}  // namespace tovra::testing
