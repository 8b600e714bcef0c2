#include "server/request_cycle.h"

#include <boost/beast/http/status.hpp>
#include <cmath>

#include "common/clock.h"

namespace tovra::http {

namespace {

// A refusal by the HTTP layer itself, before any route.
Reply layer_error(int code) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(code));
  return {code, std::string(reason.data(), reason.size()) + "\n", "text/plain; charset=utf-8", {}};
}

// The Date header's text, made once a second on each thread.
const std::string& reply_date() {
  thread_local double second = -1;
  thread_local std::string text;
  double now = std::floor(epoch_now());
  if (now != second) {
    text = http_date(now);
    second = now;
  }
  return text;
}

}  // namespace

size_t RequestCycle::wanted() const {
  switch (state_) {
    case State::head: return READ_CHUNK;
    case State::body: return std::min(READ_CHUNK, body_len_ - buf_.size());
    case State::whole: return 0;
  }
  return 0;
}

void RequestCycle::take(const char* p, size_t n) {
  buf_.append(p, n);
  if (state_ == State::body) {
    if (buf_.size() >= body_len_) state_ = State::whole;
    return;
  }
  if (state_ != State::head) return;
  if (std::optional<size_t> end = scanner_.end(buf_)) {
    head_complete(*end);
  } else if (int status = scanner_.overflow(buf_.size())) {
    whole_.refusal_ = layer_error(status);
    state_ = State::whole;
  }
}

void RequestCycle::end_of_stream() {
  ended_ = true;
  // A head cut short is refused; a connection that sent nothing gets no reply.
  if (state_ == State::head && !buf_.empty()) whole_.refusal_ = layer_error(400);
  state_ = State::whole;
}

void RequestCycle::head_complete(size_t end) {
  auto parsed = parse_head(std::string_view(buf_).substr(0, end));
  if (auto* status = std::get_if<int>(&parsed)) {
    whole_.refusal_ = layer_error(*status);
    state_ = State::whole;
    return;
  }
  std::optional<Request>& req = whole_.req_;
  req = std::move(std::get<Request>(parsed));
  buf_.erase(0, end);
  // A head that came in many pieces may have left a large buffer behind.
  if (buf_.capacity() > 2 * buf_.size() + READ_CHUNK) buf_.shrink_to_fit();
  leftover_ = buf_.size();
  state_ = State::whole;
  if (req->method == "POST") {
    // Only the API takes a body; any other POST is refused before its body is read.
    if (!path_of(req->target).ends_with("/api.php")) return;
    whole_.api_ = true;
    std::optional<size_t> len = http::body_length(req->fields);
    if (!len) {
      whole_.bad_length_ = true;
      return;
    }
    // Exactly the announced bytes (fewer when the client closes first); nothing past the cap.
    body_len_ = *len;
    if (buf_.size() > body_len_) buf_.resize(body_len_);
    if (buf_.size() < body_len_) state_ = State::body;
  } else if (req->method == "GET" || req->method == "HEAD") {
    consumed_ = leftover_ == 0 && http::body_length(req->fields) == 0u;
  }
}

std::string RequestCycle::field(std::string_view name) const {
  if (!whole_.req_) return {};
  return first_field(whole_.req_->fields, name).value_or("");
}

WholeRequest RequestCycle::take_whole() {
  if (whole_.api_ && !whole_.bad_length_)
    consumed_ = leftover_ <= body_len_ && buf_.size() == body_len_ && body_len_ < MAX_BODY;
  if (whole_.api_) whole_.body_ = std::move(buf_);
  return std::move(whole_);
}

std::optional<Reply> WholeRequest::answer(const Content& content, const std::string& ip, Disk disk) {
  if (req_->method == "POST") {
    if (!api_) return Reply{404, "{\"ok\":false}", "application/json", {}};
    if (bad_length_) return bad_body();
    return api_reply(content, *req_, body_, ip);
  }
  if (req_->method == "GET" || req_->method == "HEAD") return get_route(content, *req_, disk);
  return layer_error(501);
}

std::optional<Outgoing> WholeRequest::reply(const Content& content, const std::string& ip, Disk disk) {
  if (refusal_) return frame_reply(std::move(*refusal_), "", false, reply_date());
  if (!req_) return Outgoing{};
  std::optional<Reply> r = answer(content, ip, disk);
  if (!r) return std::nullopt;
  status_ = r->code;
  if (api_) reply_start_ = r->body.substr(0, 64);
  std::string accept = first_field(req_->fields, "accept-encoding").value_or("");
  return frame_reply(std::move(*r), accept, req_->method == "HEAD", reply_date());
}

}  // namespace tovra::http
