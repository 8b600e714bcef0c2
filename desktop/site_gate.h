#pragma once
// The window's way to the hosted edition. A call runs on the caller's own thread (a push
// or a link, holding the Store) and ends soon after the window closes the gate: the
// transport watches the gate's closing flag even while the hosted edition keeps silent,
// so the threads that use the Store are joined within a moment and none is left behind.
#include <atomic>
#include <memory>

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
  // Ends every call soon; every later call fails at once. Idempotent.
  void close();

 private:
  const std::shared_ptr<cloud::SiteTransport> inner_;
  std::atomic<bool> closing_{false};
};

}  // namespace tovra::desktop
