/*
 * Plays the server end of a push cycle in memory. The constructor hooks two handlers into the
 * site: "login" merges the scripted fields with the token, and "pc_push" goes to push(), which
 * settles acknowledgements first, then products, sales and Z keys, and builds its reply from the
 * result. One mutex guards what the handlers change, and the getters return copies, so a test can
 * look while a push is being answered.
 */
#include "tests/support/hosted_shop.h"

#include "common/text.h"

namespace tovra::testing {

HostedShop::HostedShop(FakeSite& site, std::string token) : site_(site), token_(std::move(token)) {
  // Both handlers capture `this` and nothing here takes them back, so the shop must outlive every
  // call the site makes to them.
  site_.on("login", [this](const SiteCall&) {
    std::lock_guard g(mu_);
    Json r = Json::object();
    r["token"] = token_;
    // Copied after the token, so a scripted "token" replaces it in the reply, while push() goes on
    // checking token_.
    for (auto& el : login_.items()) r[el.key()] = el.value();
    return SiteReply::json(r);
  });
  site_.on("pc_push", [this](const SiteCall& c) { return push(c); });
}

void HostedShop::set_login(Json reply) {
  std::lock_guard g(mu_);
  login_ = std::move(reply);
}

void HostedShop::add_pull(const Json& pulled) {
  std::lock_guard g(mu_);
  pulls_[pulled["id"].get<std::string>()] = pulled;
}

SiteReply HostedShop::push(const SiteCall& c) {
  // Refused pushes return before the counter and change nothing. token_ is not written after
  // construction, so it is read without the lock.
  if (c.header("X-Token") != token_)
    return SiteReply::raw(401, R"({"error": "Yenidən daxil olun", "relogin": true})", "application/json");
  std::lock_guard g(mu_);
  ++pushes_;
  const Json& p = c.json;
  Json done = Json::array(), zs = Json::array(), map = Json::object(), pull = Json::array();
  for (const Json& a : p.value("ack", Json::array())) {
    std::string id = a["id"].get<std::string>();
    auto it = pulls_.find(id);
    // The status must match too: if add_pull() has replaced a pulled sale by one with another
    // status, an acknowledgement of the old status leaves it pending.
    if (it != pulls_.end() && a["st"] == it->second.value("st", "ok")) {
      acked_[id] = a["st"].get<std::string>();
      pulls_.erase(it);
    }
  }
  if (p.value("full", false)) {
    last_products_ = p["products"];
    for (const Json& e : p["products"]) {
      std::int64_t l = e["l"].get<std::int64_t>();
      // 0 stands for "no cloud id yet". A product sent again with 0, say after a lost reply, gets
      // its earlier id: the first new one gets 5001, and 5001 again next time. Only these products
      // go into "map".
      if (e["s"] == 0) {
        auto known = products_.find(l);
        std::int64_t cloud = known != products_.end() ? known->second : next_cloud_id_++;
        products_[l] = cloud;
        map[std::to_string(l)] = cloud;
      } else {
        products_[l] = e["s"].get<std::int64_t>();
      }
    }
  }
  for (const Json& s : p.value("sales", Json::array())) {
    std::string id = s["id"].get<std::string>();
    sales_[id] = s["status"].get<std::string>();
    // sales_ is overwritten but confirmed_ grows: "ok" followed by "void" leaves "void" in the
    // first and both in the second.
    confirmed_[id].push_back(sales_[id]);
    done.push_back(id);
  }
  for (const Json& z : p.value("z", Json::array())) {
    z_.insert(z["k"].get<std::string>());
    zs.push_back(z["k"]);
  }
  // Runs after the acknowledgements, so a sale settled by this push is no longer sent back in its
  // reply.
  for (const auto& [id, e] : pulls_) pull.push_back(e);
  Json r = Json::object();
  r["ok"] = true;
  r["map"] = map;
  r["done"] = done;
  r["z"] = zs;
  r["pull"] = pull;
  return SiteReply::json(r);
}

std::map<std::string, std::string> HostedShop::sales() const {
  std::lock_guard g(mu_);
  return sales_;
}

std::map<std::string, std::vector<std::string>> HostedShop::confirmed() const {
  std::lock_guard g(mu_);
  return confirmed_;
}

std::map<std::string, std::string> HostedShop::acknowledged() const {
  std::lock_guard g(mu_);
  return acked_;
}

std::set<std::string> HostedShop::z() const {
  std::lock_guard g(mu_);
  return z_;
}

std::map<std::int64_t, std::int64_t> HostedShop::products() const {
  std::lock_guard g(mu_);
  return products_;
}

Json HostedShop::last_products() const {
  std::lock_guard g(mu_);
  return last_products_;
}

int HostedShop::pushes() const {
  std::lock_guard g(mu_);
  return pushes_;
}

}  // namespace tovra::testing
