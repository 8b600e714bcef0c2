#include "desktop/site_gate.h"

#include <exception>
#include <optional>
#include <thread>

namespace tovra::desktop {

namespace {
std::atomic<int> running{0};
}

// One call's hand-over from its thread to the waiting caller.
struct SiteGate::Call {
  std::mutex m;
  std::condition_variable cv;
  std::optional<cloud::SiteResponse> reply;
  std::exception_ptr failure;
  bool done = false;
  bool abandoned = false;
};

SiteGate::SiteGate(std::shared_ptr<cloud::SiteTransport> inner) : inner_(std::move(inner)) {}

int SiteGate::calls_running() { return running.load(); }

cloud::SiteResponse SiteGate::post(const cloud::SiteRequest& req) {
  auto call = std::make_shared<Call>();
  {
    std::lock_guard g(m_);
    if (closed_) throw cloud::NetworkError(CLOSING);
    waiting_.insert(call);
  }
  ++running;
  // The thread owns what it uses: the transport, the request and the hand-over.
  std::thread([inner = inner_, req, call] {
    std::optional<cloud::SiteResponse> reply;
    std::exception_ptr failure;
    try {
      reply = inner->post(req);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard g(call->m);
      call->reply = std::move(reply);
      call->failure = failure;
      call->done = true;
    }
    call->cv.notify_all();
    --running;
  }).detach();

  std::unique_lock lk(call->m);
  call->cv.wait(lk, [&] { return call->done || call->abandoned; });
  const bool done = call->done;
  std::optional<cloud::SiteResponse> reply = std::move(call->reply);
  std::exception_ptr failure = call->failure;
  lk.unlock();
  {
    std::lock_guard g(m_);
    waiting_.erase(call);
  }
  if (!done) throw cloud::NetworkError(CLOSING);
  if (failure) std::rethrow_exception(failure);
  return std::move(*reply);
}

void SiteGate::close() {
  std::lock_guard g(m_);
  closed_ = true;
  for (const auto& call : waiting_) {
    {
      std::lock_guard c(call->m);
      call->abandoned = true;
    }
    call->cv.notify_all();
  }
}

}  // namespace tovra::desktop
