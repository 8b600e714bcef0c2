// The QR menu runs only on the hosted edition: here its screens get fixed replies saying
// it is off and holds nothing, and saving its settings sends the owner to the site.
#include <string>

#include "common/api_error.h"
#include "store/store.h"

namespace tovra {

Json Store::a_qr_poll(const Json&, const Caller&) {
  Json r = Json::object();
  r["ok"] = true;
  r["off"] = true;
  r["new"] = Json::array();
  r["tables"] = Json::array();
  return r;
}

Json Store::a_qr_act(const Json&, const Caller&) {
  Json r = Json::object();
  r["ok"] = true;
  return r;
}

Json Store::a_qr_stats(const Json&, const Caller&) {
  Json avg = Json::object();
  avg["r"] = nullptr;  // no rating yet: null, not 0
  avg["n"] = 0;
  Json r = Json::object();
  r["ok"] = true;
  r["days"] = Json::array();
  r["feedback"] = Json::array();
  r["avg"] = std::move(avg);
  return r;
}

// Refused without a session check: there is nothing here to protect.
Json Store::a_qr_save(const Json&, const Caller&) {
  throw ApiError(std::string("QR menyu saytda işləyir — onu ") + SITE_WEB + "-dan quraşdırın");
}

}  // namespace tovra
