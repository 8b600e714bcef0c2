#pragma once
// Builders for uploaded sales shared by the sales tests.
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/statement_log.h"

namespace tovra::testing {

// A well-formed sale id, different for each k.
inline std::string sid(int k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "sale%012d", k);
  return buf;
}

inline Json line(Json p, Json q, Json pr, Json n = nullptr) {
  Json l = Json::object();
  if (!p.is_null()) l["p"] = p;
  l["q"] = q;
  l["pr"] = pr;
  if (!n.is_null()) l["n"] = n;
  return l;
}

// An uploaded sale; `extra` fields are laid over the defaults.
inline Json upload(const std::string& id, Json items, Json extra = Json::object()) {
  Json e = Json::object();
  e["id"] = id;
  e["at"] = "2025-03-10 09:00:00";
  e["m"] = "nagd";
  e["items"] = std::move(items);
  for (auto& el : extra.items()) e[el.key()] = el.value();
  return e;
}

// A seeded shop for the sales tests: owner Elvin (id 1, PIN 1234), cashier Aysel (id 2,
// PIN 5678) and a logged-in device.
class SalesTest : public ShopTest {
 protected:
  static constexpr const char* OWNER_PIN = "1234";
  static constexpr const char* CASHIER_PIN = "5678";
  static constexpr std::int64_t OWNER_ID = 1;
  static constexpr std::int64_t CASHIER_ID = 2;

  ShopOptions options() const override {
    ShopOptions o;
    o.seed.password = "parol123";
    o.seed.salt = "a1b2c3d4e5f60718";
    o.seed.biz = "Dadlı Döner";
    o.seed.owner = "Elvin";
    o.seed.owner_pin = OWNER_PIN;
    o.seed.cashier = "Aysel";
    o.seed.cashier_pin = CASHIER_PIN;
    return o;
  }
  void SetUp() override {
    ShopTest::SetUp();
    ASSERT_EQ(owner_id, OWNER_ID);
    ASSERT_EQ(cashier_id, CASHIER_ID);
  }

  // A product row written with SQL; returns its id.
  std::int64_t add_product(const std::string& name, double price, double cost = 0,
                           const std::string& category = "", double stock = 0, bool active = true) {
    return seed::add_product(store(), {.name = name, .price = price, .cost = cost, .category = category,
                                       .stock = stock, .active = active});
  }
  // Turns a settings switch on or off.
  void set_setting(const std::string& key, Json value) { seed::set_setting(store(), key, std::move(value)); }

  // Uploads the sales through "sync" and returns the reply.
  Json sync(Json sales, Json extra = Json::object()) {
    Json f = Json::object();
    f["sales"] = std::move(sales);
    for (auto& el : extra.items()) f[el.key()] = el.value();
    return ok(act("sync", std::move(f)), device());
  }
  Json sell(const std::string& id, Json items, Json extra = Json::object()) {
    return sync(Json::array({upload(id, std::move(items), std::move(extra))}));
  }
  Json sale_row(const std::string& id) {
    auto r = store().q("SELECT * FROM sales WHERE id = ?", {id}).fetchone();
    return r ? *r : Json();
  }
  Json lines_of(const std::string& id) {
    Json out = Json::array();
    for (Row& r : store()
                      .q("SELECT product_id, name, qty, price, total, cost FROM sale_items WHERE sale_id = ? "
                         "ORDER BY id",
                         {id})
                      .fetchall())
      out.push_back(std::move(r));
    return out;
  }
  double stock_of(std::int64_t pid) {
    return store().one("SELECT stock FROM products WHERE id = ?", {pid}).get<double>();
  }
};

}  // namespace tovra::testing
