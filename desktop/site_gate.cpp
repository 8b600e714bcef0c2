#include "desktop/site_gate.h"

namespace tovra::desktop {

SiteGate::SiteGate(std::shared_ptr<cloud::SiteTransport> inner) : inner_(std::move(inner)) {}

cloud::SiteResponse SiteGate::post(const cloud::SiteRequest& req) {
  if (closing_) throw cloud::NetworkError(CLOSING);
  cloud::SiteRequest watched = req;
  watched.stop = &closing_;
  try {
    return inner_->post(watched);
  } catch (const cloud::NetworkError&) {
    // Whatever ended it once the close began, the close did.
    if (closing_) throw cloud::NetworkError(CLOSING);
    throw;
  }
}

void SiteGate::close() { closing_ = true; }

}  // namespace tovra::desktop
