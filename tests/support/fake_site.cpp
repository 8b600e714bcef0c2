#include "tests/support/fake_site.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/text.h"

namespace tovra::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::string SiteCall::action() const {
  const Json& a = field(json, "a");
  return a.is_string() ? a.get<std::string>() : std::string();
}

std::optional<std::string> SiteCall::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_lower(k) == ascii_lower(name)) return v;
  return std::nullopt;
}

SiteReply SiteReply::json(const Json& v, int status) {
  SiteReply r;
  r.status = status;
  r.body = v.dump();
  return r;
}

SiteReply SiteReply::raw(int status, std::string body, std::string content_type) {
  SiteReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

SiteReply SiteReply::stalled() {
  SiteReply r;
  r.stall = true;
  return r;
}

SiteReply SiteReply::trickled(SiteReply r, std::chrono::milliseconds gap, size_t piece) {
  r.gap = gap;
  r.piece = piece;
  return r;
}

SiteReply SiteReply::streamed(std::string head, std::string unit, size_t repeat, std::string tail) {
  SiteReply r;
  r.body = std::move(head);
  r.unit = std::move(unit);
  r.repeat = repeat;
  r.tail = std::move(tail);
  return r;
}

SiteReply SiteReply::endless_body(std::string head, std::string unit) {
  SiteReply r = streamed(std::move(head), std::move(unit), 0, "");
  r.endless = true;
  return r;
}

std::string nested_json(size_t depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The serving thread's hold on one connection: each write is carried out by the io
// thread and waited for.
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  // False once the client has gone or the fake stops.
  virtual bool write(std::string bytes) = 0;
  // The reply is whole: the connection ends (after the TLS close where there is TLS).
  virtual void finish() = 0;
  // The connection closes without (the rest of) a reply.
  virtual void close() = 0;
};

struct FakeSite::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::optional<asio::ssl::context> tls;
  std::thread io_thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<SiteCall> calls;
  std::map<std::string, std::deque<SiteReply>> queued;
  std::map<std::string, Handler> handlers;
  int active = 0;  // handler threads still running
  unsigned release_generation = 0;
  bool stopping = false;
  std::atomic<size_t> body_bytes{0};

  // The reply for a recorded call: queued, else the handler's, else {"ok": true}.
  SiteReply answer(const SiteCall& call) {
    Handler h;
    {
      std::lock_guard g(mu);
      auto q = queued.find(call.action());
      if (q != queued.end() && !q->second.empty()) {
        SiteReply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
      }
      auto it = handlers.find(call.action());
      if (it != handlers.end()) h = it->second;
    }
    return h ? h(call) : SiteReply{};
  }

  void wait_released() {
    std::unique_lock lk(mu);
    unsigned gen = release_generation;
    cv.wait(lk, [&] { return stopping || release_generation != gen; });
  }

  bool is_stopping() const {
    std::lock_guard g(mu);
    return stopping;
  }

  // Waits `gap`; false when the fake stops meanwhile.
  bool pause(std::chrono::milliseconds gap) {
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, gap, [&] { return stopping; });
  }

  static std::string head_text(const SiteReply& r) {
    std::string h = "HTTP/1.1 " + std::to_string(r.status) + " Fake\r\nContent-Type: " + r.content_type + "\r\n";
    if (!r.endless)
      h += "Content-Length: " + std::to_string(r.body.size() + r.unit.size() * r.repeat + r.tail.size()) + "\r\n";
    return h + "Connection: close\r\n\r\n";
  }

  // The reply in pieces `gap` apart: the head at once and the body `piece` bytes at a
  // time, or (piece 0) the head one line at a time and then the body.
  void send_trickled(const SiteReply& r, ReplySink& out) {
    std::vector<std::string> pieces;
    const std::string head = head_text(r);
    if (r.piece == 0) {
      for (size_t at = 0; at < head.size();) {
        size_t n = head.find('\n', at) + 1 - at;
        pieces.push_back(head.substr(at, n));
        at += n;
      }
      pieces.push_back(r.body);
    } else {
      if (!out.write(head)) return;
      for (size_t at = 0; at < r.body.size(); at += r.piece) pieces.push_back(r.body.substr(at, r.piece));
    }
    for (const std::string& p : pieces) {
      if (!pause(r.gap)) return out.close();
      if (!out.write(p)) return;
    }
    body_bytes += r.body.size();
    out.finish();
  }

  // The body made while it is sent, in writes of about 64 KiB.
  void send_streamed(const SiteReply& r, ReplySink& out) {
    if (!out.write(head_text(r) + r.body)) return;
    body_bytes += r.body.size();
    const size_t per_write = std::max<size_t>(1, (64 << 10) / std::max<size_t>(1, r.unit.size()));
    std::string batch;
    for (size_t sent = 0; r.endless || sent < r.repeat;) {
      size_t k = r.endless ? per_write : std::min(per_write, r.repeat - sent);
      batch.clear();
      for (size_t j = 0; j < k; ++j) batch += r.unit;
      if (is_stopping() || !out.write(batch)) return out.close();
      body_bytes += batch.size();
      sent += k;
    }
    if (!out.write(r.tail)) return;
    body_bytes += r.tail.size();
    out.finish();
  }

  // Runs the reply on a thread of its own, writing through `out`.
  void serve(SiteCall call, std::shared_ptr<ReplySink> out) {
    {
      std::lock_guard g(mu);
      if (stopping) return;
      ++active;
    }
    std::thread([this, call = std::move(call), out = std::move(out)] {
      struct Leave {  // counted out however the handler ends
        Impl* site;
        ~Leave() {
          std::lock_guard g(site->mu);
          --site->active;
          site->cv.notify_all();
        }
      } leave{this};
      SiteReply r;
      try {
        r = answer(call);
      } catch (const std::exception& e) {
        r = SiteReply::raw(500, std::string("fake site handler failed: ") + e.what(), "text/plain");
      }
      if (r.stall) {
        wait_released();
        return out->close();
      }
      if (r.endless || r.repeat > 0 || !r.unit.empty()) return send_streamed(r, *out);
      if (r.gap.count() > 0) return send_trickled(r, *out);
      if (out->write(head_text(r) + r.body)) {
        body_bytes += r.body.size();
        out->finish();
      }
    }).detach();
  }

  void record(SiteCall call_copy) {
    std::lock_guard g(mu);
    calls.push_back(std::move(call_copy));
    cv.notify_all();
  }

  void accept();
};

namespace {

bool parse_head(const std::string& head, SiteCall& call, size_t& length) {
  size_t eol = head.find("\r\n");
  std::string first = head.substr(0, eol);
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  call.method = first.substr(0, sp1);
  call.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  length = 0;
  size_t pos = eol + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string name = line.substr(0, colon), value = trim_space(line.substr(colon + 1));
    if (ascii_lower(name) == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
    call.headers.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

template <class Stream>
class Connection : public ReplySink, public std::enable_shared_from_this<Connection<Stream>> {
 public:
  template <class... A>
  Connection(FakeSite::Impl& site, A&&... a) : site_(site), stream_(std::forward<A>(a)...) {}

  void start() {
    if constexpr (std::is_same_v<Stream, tcp::socket>) {
      read_head();
    } else {
      auto self = this->shared_from_this();
      stream_.async_handshake(asio::ssl::stream_base::server, [self](boost::system::error_code ec) {
        if (!ec) self->read_head();  // a client that refuses the certificate just goes away
      });
    }
  }

  bool write(std::string bytes) override {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> written = done->get_future();
    auto self = this->shared_from_this();
    auto buf = std::make_shared<std::string>(std::move(bytes));
    asio::post(site_.io, [self, buf, done] {
      asio::async_write(self->stream_, asio::buffer(*buf),
                        [buf, done](boost::system::error_code ec, size_t) { done->set_value(!ec); });
    });
    while (written.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      if (site_.is_stopping()) {  // a client that stopped reading must not hold the fake's end
        close();
        return false;
      }
    }
    return written.get();
  }

  void finish() override {
    auto self = this->shared_from_this();
    asio::post(site_.io, [self] {
      if constexpr (std::is_same_v<Stream, tcp::socket>) {
        self->close_now();
      } else {
        self->stream_.async_shutdown([self](boost::system::error_code) { self->close_now(); });
      }
    });
  }

  void close() override {
    auto self = this->shared_from_this();
    asio::post(site_.io, [self] { self->close_now(); });
  }

 private:
  void read_head() {
    auto self = this->shared_from_this();
    asio::async_read_until(stream_, buf_, "\r\n\r\n", [self](boost::system::error_code ec, size_t n) {
      if (ec) return;
      std::string head(asio::buffers_begin(self->buf_.data()), asio::buffers_begin(self->buf_.data()) + n);
      self->buf_.consume(n);
      size_t length = 0;
      if (!parse_head(head, self->call_, length)) return;
      self->read_body(length);
    });
  }

  void read_body(size_t length) {
    size_t have = buf_.size();
    if (have >= length) return on_request(length);
    auto self = this->shared_from_this();
    asio::async_read(stream_, buf_, asio::transfer_exactly(length - have),
                     [self, length](boost::system::error_code ec, size_t) {
                       if (!ec) self->on_request(length);
                     });
  }

  void on_request(size_t length) {
    call_.body.assign(asio::buffers_begin(buf_.data()), asio::buffers_begin(buf_.data()) + length);
    call_.json = Json::parse(call_.body, nullptr, /*allow_exceptions=*/false);
    site_.record(call_);
    site_.serve(call_, this->shared_from_this());
  }

  void close_now() {
    boost::system::error_code ec;
    auto& sock = [&]() -> tcp::socket& {
      if constexpr (std::is_same_v<Stream, tcp::socket>) return stream_;
      else return stream_.next_layer();
    }();
    sock.shutdown(tcp::socket::shutdown_both, ec);
    sock.close(ec);
  }

  FakeSite::Impl& site_;
  Stream stream_;
  asio::streambuf buf_;
  SiteCall call_;
};

}  // namespace

void FakeSite::Impl::accept() {
  acceptor.async_accept([this](boost::system::error_code ec, tcp::socket sock) {
    if (ec) return;  // the acceptor was closed
    if (tls) std::make_shared<Connection<asio::ssl::stream<tcp::socket>>>(*this, std::move(sock), *tls)->start();
    else std::make_shared<Connection<tcp::socket>>(*this, std::move(sock))->start();
    accept();
  });
}

FakeSite::FakeSite() : FakeSite(Tls{}) {}

FakeSite::FakeSite(Tls t) : impl_(std::make_unique<Impl>()) {
  if (!t.cert_file.empty()) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain_file(t.cert_file);
    impl_->tls->use_private_key_file(t.key_file, asio::ssl::context::pem);
  }
  tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->accept();
  impl_->io_thread = std::thread([this] { impl_->io.run(); });
}

FakeSite::~FakeSite() {
  {
    // Stalls end; once stopping no new handler starts; the running ones finish.
    std::unique_lock lk(impl_->mu);
    impl_->stopping = true;
    impl_->cv.notify_all();
    impl_->cv.wait(lk, [&] { return impl_->active == 0; });
  }
  asio::post(impl_->io, [this] {
    boost::system::error_code ec;
    impl_->acceptor.close(ec);
  });
  impl_->io.stop();
  impl_->io_thread.join();
}

int FakeSite::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeSite::url() const {
  return std::string(impl_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + "/kassa/api.php";
}

StoreDeps FakeSite::deps(double timeout) const {
  StoreDeps d;
  d.site_api = url();
  d.site_timeout = timeout;
  return d;
}

void FakeSite::queue(const std::string& action, SiteReply r) {
  std::lock_guard g(impl_->mu);
  impl_->queued[action].push_back(std::move(r));
}

void FakeSite::on(const std::string& action, Handler h) {
  std::lock_guard g(impl_->mu);
  impl_->handlers[action] = std::move(h);
}

void FakeSite::release() {
  std::lock_guard g(impl_->mu);
  ++impl_->release_generation;
  impl_->cv.notify_all();
}

size_t FakeSite::body_bytes_sent() const { return impl_->body_bytes; }

std::vector<SiteCall> FakeSite::calls() const {
  std::lock_guard g(impl_->mu);
  return impl_->calls;
}

std::vector<SiteCall> FakeSite::calls(const std::string& action) const {
  std::vector<SiteCall> out;
  for (SiteCall& c : calls())
    if (c.action() == action) out.push_back(std::move(c));
  return out;
}

size_t FakeSite::count(const std::string& action) const {
  std::lock_guard g(impl_->mu);
  if (action.empty()) return impl_->calls.size();
  size_t n = 0;
  for (const SiteCall& c : impl_->calls) n += c.action() == action;
  return n;
}

bool FakeSite::wait_for(size_t n, std::chrono::milliseconds timeout, const std::string& action) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lk(impl_->mu);
  return impl_->cv.wait_until(lk, until, [&] {
    size_t k = 0;
    for (const SiteCall& c : impl_->calls) k += action.empty() || c.action() == action;
    return k >= n;
  });
}

TestCertificates::TestCertificates(const std::string& crl_url) {
  const std::string d = dir.str();
  ca = d + "/ca.pem";
  cert = d + "/server.pem";
  key = d + "/server.key";
  std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                   "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                                << (crl_url.empty() ? "" : "crlDistributionPoints=URI:" + crl_url + "\n");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string cmds[] = {
      "openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + ca +
          " -days 2 -subj /CN=Tovra-Test-CA -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign",
      "openssl req" + ec + " -keyout " + key + " -out " + d + "/server.csr -subj /CN=127.0.0.1",
      "openssl x509 -req -in " + d + "/server.csr -CA " + ca + " -CAkey " + d + "/ca.key -CAcreateserial -out " +
          cert + " -days 2 -extfile " + d + "/ext.cnf",
  };
  for (const std::string& c : cmds)
    if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed: " + c);
}

std::string TestCertificates::crl(bool revoked) const {
  // openssl's own small CA: an index of the certificates it revoked.
  const std::string d = dir.str() + "/crl" + (revoked ? "-revoked" : "-empty");
  std::filesystem::create_directories(d);
  std::ofstream(d + "/index.txt").flush();
  std::ofstream(d + "/ca.cnf") << "[ca]\ndefault_ca = own\n[own]\ndatabase = " << d << "/index.txt\n"
                               << "crlnumber = " << d << "/crlnumber\ndefault_md = sha256\ndefault_crl_days = 2\n";
  std::ofstream(d + "/crlnumber") << "01\n";
  const std::string with_ca = " -config " + d + "/ca.cnf -keyfile " + dir.str() + "/ca.key -cert " + ca;
  std::vector<std::string> cmds;
  if (revoked) cmds.push_back("openssl ca" + with_ca + " -revoke " + cert);
  cmds.push_back("openssl ca" + with_ca + " -gencrl -out " + d + "/crl.pem");
  cmds.push_back("openssl crl -in " + d + "/crl.pem -outform DER -out " + d + "/crl.der");
  for (const std::string& c : cmds)
    if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed: " + c);
  std::ifstream f(d + "/crl.der", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace tovra::testing
