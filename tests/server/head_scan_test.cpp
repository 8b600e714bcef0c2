// The end of a request head found as its bytes arrive in pieces: the same wherever the
// pieces are cut, and each byte looked at a bounded number of times.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "server/request_cycle.h"
#include "server/http.h"

namespace tovra::http {
namespace {

// The end found when `bytes` come in pieces of `piece` bytes; nullopt when none.
std::optional<size_t> end_in_pieces(const std::string& bytes, size_t piece) {
  HeadScanner scanner;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    std::string_view so_far(bytes.data(), std::min(bytes.size(), at + piece));
    if (auto end = scanner.end(so_far)) return end;
  }
  return std::nullopt;
}

TEST(HeadScannerTest, FindsTheEndWhereverThePiecesAreCut) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<size_t> end;
  };
  const std::string line = "GET /ping HTTP/1.1\r\n";
  const Case cases[] = {
      {"CRLF lines", line + "Host: x\r\n\r\nrest", line.size() + 11},
      {"bare line feeds", "GET / HTTP/1.0\n\nbody", 16},
      {"a line feed, then CRLF", "GET / HTTP/1.0\n\r\n", 17},
      {"a lone CR is no line end", "GET / HTTP/1.0\r\r\n", std::nullopt},
      {"not yet", line + "Host: x\r\n", std::nullopt},
      {"the first empty line counts", line + "\r\n\r\n\r\n", line.size() + 2},
  };
  for (const auto& c : cases) {
    for (size_t piece = 1; piece <= c.bytes.size(); ++piece) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      EXPECT_EQ(end_in_pieces(c.bytes, piece), c.end);
    }
  }
}

TEST(HeadScannerTest, RefusesOverlongHeadsAsTheyGrow) {
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"a request line too long", "GET /" + std::string(MAX_REQUEST_LINE, 'a'), 414},
      {"a long line after a short request line", "GET / HTTP/1.1\r\nX: " + std::string(MAX_REQUEST_LINE, 'a'), 0},
      {"a head too long", "GET / HTTP/1.1\r\nX: " + std::string(MAX_HEAD_BYTES, 'a'), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeadScanner scanner;
    int status = 0;
    for (size_t at = 0; at < c.bytes.size() && !status; at += 7) {
      size_t n = std::min(c.bytes.size(), at + 7);
      ASSERT_FALSE(scanner.end(std::string_view(c.bytes.data(), n)));
      status = scanner.overflow(n);
    }
    EXPECT_EQ(status, c.status);
  }
}

// A head sent a byte at a time is read as one sent whole.
TEST(HeadScannerTest, AHeadSentAByteAtATimeIsReadAsOne) {
  const std::string request = "GET /ping HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(40000, 'p') + "\r\n\r\n";
  RequestCycle ex;
  for (char c : request) {
    ASSERT_GT(ex.wanted(), 0u);
    ex.take(&c, 1);
  }
  EXPECT_TRUE(ex.head_done());
  EXPECT_EQ(ex.field("x-pad").size(), 40000u);
  EXPECT_EQ(ex.wanted(), 0u);
}


// Whether every byte the client sent was the request's, so the connection may close at
// once after its reply; otherwise what follows is drained first, so that the client's
// close does not reset the reply away.
TEST(RequestCycleTest, KnowsWhetherTheClientSentAnythingPastItsRequest) {
  struct Case {
    const char* what;
    std::string bytes;
    bool ends;  // the client ends its side after the bytes
    bool consumed;
  };
  const Case cases[] = {
      {"a GET alone", "GET / HTTP/1.0\r\n\r\n", false, true},
      {"a GET and more bytes", "GET / HTTP/1.0\r\n\r\nmore", false, false},
      {"a GET announcing a body", "GET / HTTP/1.0\r\nContent-Length: 3\r\n\r\n", false, false},
      {"an API body exactly", "POST /api.php HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", false, true},
      {"an API body and more bytes", "POST /api.php HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}x", false, false},
      {"an API body cut short", "POST /api.php HTTP/1.0\r\nContent-Length: 4\r\n\r\n{}", true, false},
      {"an API body of a bad length", "POST /api.php HTTP/1.0\r\nContent-Length: x\r\n\r\n", false, false},
      {"a POST elsewhere", "POST /other HTTP/1.0\r\nContent-Length: 2\r\n\r\n{}", false, false},
      {"another method", "PUT / HTTP/1.0\r\n\r\n", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RequestCycle ex;
    ex.take(c.bytes.data(), std::min(c.bytes.size(), ex.wanted()));
    if (c.ends) ex.end_of_stream();
    ASSERT_EQ(ex.wanted(), 0u);
    ex.take_whole();
    EXPECT_EQ(ex.consumed(), c.consumed);
  }
}

}  // namespace
}  // namespace tovra::http
