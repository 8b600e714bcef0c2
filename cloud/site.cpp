// The hosted-edition client: one action posted to the endpoint, the reply parsed, error
// replies and network failures turned into messages the owner can read.
#include <memory>

#include "cloud/cloud.h"
#include "cloud/site_transport.h"
#include "common/api_error.h"
#include "common/json_read.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/text.h"
#include "store/store.h"

namespace tovra {

namespace cloud {

namespace {

// UTF-8 JSON without a byte-order mark and within the readers' nesting bound, else
// nullopt. Replies reach up to MAX_REPLY_BYTES: the value is moved on, never copied.
std::optional<Json> parse_body(const std::string& body) { return read_json(body); }

bool has_control_character(const std::string& v) {
  for (char c : v)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

// Header values travel on one line; a token with a line break would add headers of its own.
void check_header_value(const std::string& v) {
  if (has_control_character(v)) throw Failure(FailureKind::value, "a header value holds a control character");
}

}  // namespace

std::string token_problem(const std::string& token) {
  if (token.size() > MAX_TOKEN_BYTES) return std::to_string(MAX_TOKEN_BYTES) + " baytdan uzundur";
  if (has_control_character(token)) return "idarəetmə simvolu var";
  return "";
}

SiteRequest site_request(const SiteConfig& cfg, const Json& payload, const std::string& token) {
  SiteRequest req;
  req.url = cfg.url.empty() ? std::string(SITE_API) : cfg.url;
  req.ca_file = cfg.ca_file;
  req.timeout = cfg.timeout;
  req.deadline = cfg.deadline;
  req.body = json_text(payload, JsonStyle::Ascii);
  req.headers = {{"Content-Type", "application/json"}, {"User-Agent", USER_AGENT}};
  if (!token.empty()) {
    check_header_value(token);
    req.headers.emplace_back("X-Token", token);
  }
  return req;
}

Json site_reply(const SiteResponse& r) {
  if (r.status >= 200 && r.status <= 299) {
    std::optional<Json> v = parse_body(r.body);
    if (!v) throw Failure(FailureKind::site_reply, "the hosted edition's reply is not JSON (status " +
                                                std::to_string(r.status) + ")");
    return std::move(*v);
  }
  Json body = parse_body(r.body).value_or(Json::object());
  if (!body.is_object()) body = Json::object();
  const Json& error = field(body, "error");
  std::string message = truthy(error) ? text_form(error) : "Sayt xətası " + std::to_string(r.status);
  Json extra = Json::object();
  if (body.contains("relogin")) extra["relogin"] = body["relogin"];
  throw ApiError(message, r.status, extra);
}

Json exchange(SiteTransport& transport, const SiteConfig& cfg, const Json& payload, const std::string& token) {
  SiteRequest req = site_request(cfg, payload, token);
  SiteResponse r;
  try {
    r = transport.post(req);
  } catch (const NetworkError& e) {
    throw ApiError(std::string("İnternet yoxdur və ya sayt cavab vermir: ") + e.what(), 0);
  }
  return site_reply(r);
}

namespace {
SiteTransport& default_transport() {
  static const std::shared_ptr<SiteTransport> one = make_curl_transport();  // made once, thread-safe
  return *one;
}
}  // namespace

Json call_site(const Store& st, const Json& payload, const std::string& token) {
  const StoreDeps& d = st.deps();
  SiteTransport& transport = d.site ? *d.site : default_transport();
  return exchange(transport, SiteConfig{d.site_api, d.site_ca, d.site_timeout, d.site_deadline}, payload, token);
}

}  // namespace cloud

}  // namespace tovra
