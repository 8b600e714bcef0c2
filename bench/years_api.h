#pragma once
// The years bench's device: JSON actions posted to a running server as a logged-in
// device, as the owner (PIN given) or as the device alone.
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench/till_client.h"
#include "bench/years_shop.h"

namespace tovra::years {

struct Device {
  int port = 0;
  std::string token;

  // Logs in with the shop's phone and password; false when refused.
  bool log_in(int timeout_ms = 30000) {
    till::Reply r = till::post_api(port, Json{{"a", "login"}, {"phone", PHONE}, {"pass", PASS}}.dump(), "", timeout_ms);
    Json body = Json::parse(r.body, nullptr, false);
    if (r.status != 200 || !body.is_object() || !body["token"].is_string()) return false;
    token = body["token"].get<std::string>();
    return true;
  }

  // The action's reply; throws when the server answers anything but 200 with "ok".
  Json call(const Json& req, bool as_owner = false, int timeout_ms = 120000) const {
    std::vector<std::pair<std::string, std::string>> h{{"x-token", token}};
    if (as_owner) {
      h.emplace_back("x-staff", "1");
      h.emplace_back("x-pin", OWNER_PIN);
    }
    till::Reply r = till::post_api_with(port, req.dump(), h, timeout_ms);
    Json body = Json::parse(r.body, nullptr, false);
    if (r.status != 200 || !body.is_object() || (body.contains("ok") && body["ok"] != true))
      throw std::runtime_error(req.value("a", std::string("?")) + " answered " + std::to_string(r.status) + ": " +
                               r.body.substr(0, 200));
    return body;
  }
};

}  // namespace tovra::years
