#pragma once
// The window's way to the hosted edition. Every call runs on a thread of its own, and the
// caller (a push or a link holding the Store) waits for it only until the window closes:
// then every wait ends at once as a network failure, so the threads that use the Store
// can be joined however long the hosted edition keeps silent. An abandoned call holds
// only the transport and its own copy of the request, never the Store.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include "cloud/site_transport.h"

namespace tovra::desktop {

class SiteGate : public cloud::SiteTransport {
 public:
  // The failure text of a call ended by the close.
  static constexpr const char* CLOSING = "the program is closing";

  explicit SiteGate(std::shared_ptr<cloud::SiteTransport> inner);
  SiteGate(const SiteGate&) = delete;
  SiteGate& operator=(const SiteGate&) = delete;

  cloud::SiteResponse post(const cloud::SiteRequest& req) override;
  // Ends every wait now; every later call fails at once. Idempotent.
  void close();

  // Calls of any gate whose thread has not ended yet, abandoned ones included.
  static int calls_running();

 private:
  struct Call;
  const std::shared_ptr<cloud::SiteTransport> inner_;
  std::mutex m_;
  bool closed_ = false;
  std::set<std::shared_ptr<Call>> waiting_;
};

}  // namespace tovra::desktop
