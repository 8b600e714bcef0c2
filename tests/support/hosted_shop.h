#pragma once
// A small model of the hosted edition behind a FakeSite, for tests that run whole push
// cycles: it answers "login" with a scripted account, keeps every sale it was sent with
// its last status, acknowledges every sale and Z record it receives, gives cloud ids to
// the products that have none, and hands out pulled sales until they are acknowledged.
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "tests/support/fake_site.h"

namespace tovra::testing {

class HostedShop {
 public:
  // Installs the "login" and "pc_push" handlers on `site`. Pushes with another token get
  // 401 with "relogin".
  explicit HostedShop(FakeSite& site, std::string token = "cloud-token-1");
  HostedShop(const HostedShop&) = delete;
  HostedShop& operator=(const HostedShop&) = delete;

  // The reply to "login" besides "token" (default: an empty account).
  void set_login(Json reply);
  // A sale made or voided on the hosted edition: sent in every reply until a push
  // acknowledges it with its status ("st", "ok" when absent). Replaces an earlier one.
  void add_pull(const Json& pulled);

  // Sale id -> status of the last entry received.
  std::map<std::string, std::string> sales() const;
  // Sale id -> every status a reply confirmed in "done", in order.
  std::map<std::string, std::vector<std::string>> confirmed() const;
  // Pulled sale id -> status acknowledged.
  std::map<std::string, std::string> acknowledged() const;
  std::set<std::string> z() const;
  // Product id -> cloud id given; and the last product list received.
  std::map<std::int64_t, std::int64_t> products() const;
  Json last_products() const;
  int pushes() const;

 private:
  SiteReply push(const SiteCall& c);

  FakeSite& site_;
  std::string token_;
  mutable std::mutex mu_;
  Json login_ = Json::object();
  std::map<std::string, std::string> sales_;
  std::map<std::string, std::vector<std::string>> confirmed_;
  std::map<std::string, Json> pulls_;  // not yet acknowledged
  std::map<std::string, std::string> acked_;
  std::set<std::string> z_;
  std::map<std::int64_t, std::int64_t> products_;
  Json last_products_;
  std::int64_t next_cloud_id_ = 5001;
  int pushes_ = 0;
};

}  // namespace tovra::testing
