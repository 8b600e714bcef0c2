#pragma once
// A fake of the vendor's hosted edition for tests: one endpoint on 127.0.0.1 (plain HTTP,
// or HTTPS with a certificate the test makes) that records every request exactly and
// answers "login" and "pc_push" from a script.
//
//   FakeSite site;                                   // a free loopback port
//   site.queue("login", SiteReply::json({{"token", "t1"}}));
//   Store st("", site.deps());                       // the Store talks to it
//   st.link_site("0501234567", "sirr-123");
//   site.calls("login")[0].body                      // the exact bytes sent
//
// A queued reply is used once, in order; with none queued the action's handler (`on`)
// answers, else {"ok": true}. Handlers run on a thread of their own per request, so they
// may block, call the Store, or wait for the test; a stalled reply answers nothing until
// `release()` or the end of the fake, then closes the connection. A reply can also go out
// slowly (`trickled`) or be made while it is sent, as large as wanted or without end
// (`streamed`), as a broken or hostile hosted edition would answer.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "store/store.h"
#include "tests/support/fixture.h"

namespace tovra::testing {

// One request as the fake received it.
struct SiteCall {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;                                          // the exact bytes
  Json json;                                                 // the parsed body; discarded when not JSON
  // The payload's "a", or "" when there is none.
  std::string action() const;
  // The first header of that name (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

struct SiteReply {
  int status = 200;
  std::string body = "{\"ok\": true}";
  std::string content_type = "application/json";
  bool stall = false;
  // Trickling, with a pause of `gap` before each piece: the head at once, then the body
  // `piece` bytes at a time; or, with `piece` 0, the head one line at a time, then the body.
  std::chrono::milliseconds gap{0};
  size_t piece = 0;
  // Streaming: the body is `body`, then `unit` repeated `repeat` times, then `tail`, made
  // while it is sent; endless (no Content-Length, sent until the client goes) when
  // `endless`.
  std::string unit, tail;
  size_t repeat = 0;
  bool endless = false;

  // A JSON reply (written compact, UTF-8).
  static SiteReply json(const Json& v, int status = 200);
  // Any other body, such as an HTML error page or text that is not JSON.
  static SiteReply raw(int status, std::string body, std::string content_type = "text/html");
  // Reads the request and never answers (until released).
  static SiteReply stalled();
  // `r` sent in pieces `gap` apart (see `piece`).
  static SiteReply trickled(SiteReply r, std::chrono::milliseconds gap, size_t piece = 1);
  // Status 200 with the body `head` + `unit` x `repeat` + `tail`, made while it is sent.
  static SiteReply streamed(std::string head, std::string unit, size_t repeat, std::string tail);
  // Status 200 with the body `head` followed by `unit` without end.
  static SiteReply endless_body(std::string head, std::string unit);
};

// JSON text of `inner` inside `depth` nested lists: [[[...inner...]]].
std::string nested_json(size_t depth, const std::string& inner = "0");

class FakeSite {
 public:
  struct Tls {
    std::string cert_file, key_file;  // PEM
  };
  using Handler = std::function<SiteReply(const SiteCall&)>;

  FakeSite();                  // plain HTTP
  explicit FakeSite(Tls tls);  // HTTPS with that certificate
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;
  ~FakeSite();  // releases stalls, waits for handlers, stops

  int port() const;
  // "http://127.0.0.1:PORT/kassa/api.php" (https for the TLS fake).
  std::string url() const;
  // Store collaborators pointing at this fake (the real curl client), with a time-out.
  StoreDeps deps(double timeout = 20) const;

  void queue(const std::string& action, SiteReply r);
  void on(const std::string& action, Handler h);
  // Ends every stall; those connections close without a reply.
  void release();

  // Bytes of reply bodies written so far, over all requests (streamed ones count as sent).
  size_t body_bytes_sent() const;

  std::vector<SiteCall> calls() const;
  std::vector<SiteCall> calls(const std::string& action) const;
  size_t count(const std::string& action = "") const;
  // Waits until at least `n` requests (of `action`, or of any) arrived; false on time-out.
  bool wait_for(size_t n, std::chrono::milliseconds timeout, const std::string& action = "") const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// A certificate authority and a server certificate for 127.0.0.1 and localhost, made by
// the openssl command in a temporary folder. Throws when openssl fails. With `crl_url`
// the server certificate names that address as its CRL distribution point.
struct TestCertificates {
  TempDir dir;
  std::string ca, cert, key;  // PEM files
  explicit TestCertificates(const std::string& crl_url = "");
  // The CA's revocation list in DER, listing the server certificate when `revoked`.
  std::string crl(bool revoked) const;
};

}  // namespace tovra::testing
