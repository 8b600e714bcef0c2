// The hosted-edition transport on libcurl: the only file that includes curl.
#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "cloud/site_transport.h"

namespace tovra::cloud {

namespace {

// The reply body, refused once it would grow beyond MAX_REPLY_BYTES (a body without a
// length, or longer than its length said, is cut here; one announced longer, by curl).
struct Body {
  std::string* out;
  bool too_large = false;
};

size_t take_body(char* data, size_t size, size_t n, void* p) {
  auto* b = static_cast<Body*>(p);
  if (size * n > MAX_REPLY_BYTES - b->out->size()) {
    b->too_large = true;
    return 0;  // ends the transfer
  }
  b->out->append(data, size * n);
  return size * n;
}

// The time-out for each wait for data: the transfer ends when no byte moved either way
// for `limit` seconds; header lines count as they arrive. It ends as well once the
// caller's stop flag is set (curl calls this at least once a second, also while idle). (curl's low-speed check
// averages over several seconds, so a body just sent would hide a silent server for
// longer than the limit.)
struct Silence {
  double limit;
  const std::atomic<bool>* stop;
  bool stopped = false;
  curl_off_t header_bytes = 0;
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  bool expired = false;
};

size_t take_header(char*, size_t size, size_t n, void* p) {
  static_cast<Silence*>(p)->header_bytes += static_cast<curl_off_t>(size * n);
  return size * n;
}

int watch_silence(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* s = static_cast<Silence*>(p);
  if (s->stop && s->stop->load()) {
    s->stopped = true;
    return 1;
  }
  auto now = std::chrono::steady_clock::now();
  curl_off_t moved = dlnow + ulnow + s->header_bytes;
  if (moved != s->moved) {
    s->moved = moved;
    s->since = now;
    return 0;
  }
  s->expired = std::chrono::duration<double>(now - s->since).count() >= s->limit;
  return s->expired ? 1 : 0;
}

std::string too_large_text() {
  return "the reply is larger than " + std::to_string(MAX_REPLY_BYTES >> 20) + " MB";
}

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

class CurlTransport : public SiteTransport {
 public:
  SiteResponse post(const SiteRequest& req) override {
    Easy e;
    if (!e.h) throw NetworkError("curl could not start a transfer");
    char error[CURL_ERROR_SIZE] = "";
    SiteResponse out;
    for (const auto& [name, value] : req.headers) e.headers = curl_slist_append(e.headers, (name + ": " + value).c_str());
    // curl would otherwise ask for "100-continue" on larger bodies and wait for it.
    e.headers = curl_slist_append(e.headers, "Expect:");
    Silence silence{req.timeout, req.stop};
    Body body{&out.body};
    curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(e.h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e.h, CURLOPT_POST, 1L);
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_REPLY_BYTES));
    curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &silence);
    curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM: other threads run on
    curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout * 1000));
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.deadline * 1000));
    curl_easy_setopt(e.h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e.h, CURLOPT_XFERINFOFUNCTION, watch_silence);
    curl_easy_setopt(e.h, CURLOPT_XFERINFODATA, &silence);
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e.h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Schannel (the Windows build) otherwise fails the whole exchange when the
    // authority's revocation server cannot be reached (shop routers, flaky links); a
    // certificate reported revoked is still refused. Other TLS backends ignore the bit.
    curl_easy_setopt(e.h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    if (!req.ca_file.empty()) curl_easy_setopt(e.h, CURLOPT_CAINFO, req.ca_file.c_str());
    CURLcode rc = curl_easy_perform(e.h);
    if (rc == CURLE_ABORTED_BY_CALLBACK && silence.stopped) throw NetworkError(STOPPED);
    if (rc == CURLE_ABORTED_BY_CALLBACK && silence.expired)
      throw NetworkError("Operation timed out: no data for " + std::to_string(static_cast<long>(req.timeout)) +
                         " seconds");
    if ((rc == CURLE_WRITE_ERROR && body.too_large) || rc == CURLE_FILESIZE_EXCEEDED)
      throw NetworkError(too_large_text());
    if (rc != CURLE_OK) throw NetworkError(error[0] ? error : curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<int>(status);
    return out;
  }
};

}  // namespace

std::shared_ptr<SiteTransport> make_curl_transport() {
  // curl's global set-up is not thread-safe; it runs once, before the first transfer.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<CurlTransport>();
}

}  // namespace tovra::cloud
