#include "tests/support/sales_shop.h"

#include "store/hashing.h"
#include "tests/support/shop.h"
#include "store/json_text.h"

namespace tovra::testing {

void SalesShopTest::SetUp() {
  StoreTest::SetUp();
  setup_shop();
}

void SalesShopTest::setup_shop() {
  salt = "a1b2c3d4e5f60718";
  ShopSeed seed;
  seed.password = "parol123";
  seed.salt = salt;
  seed.biz = "Dadlı Döner";
  seed.owner = "Elvin";
  seed.owner_pin = OWNER_PIN;
  seed.cashier = "Aysel";
  seed.cashier_pin = CASHIER_PIN;
  SeededShop shop = seed_shop(store(), seed);
  ASSERT_EQ(shop.owner_id, OWNER_ID);
  ASSERT_EQ(shop.cashier_id, CASHIER_ID);
  token = shop.token;
}

Headers SalesShopTest::device() const { return Headers{{"x-token", token}}; }
Headers SalesShopTest::owner() const {
  return Headers{{"x-token", token}, {"x-staff", std::to_string(OWNER_ID)}, {"x-pin", OWNER_PIN}};
}
Headers SalesShopTest::cashier() const {
  return Headers{{"x-token", token}, {"x-staff", std::to_string(CASHIER_ID)}, {"x-pin", CASHIER_PIN}};
}

std::pair<int, Json> SalesShopTest::call(const std::string& a, Json fields, const Headers& h) {
  Json req = Json::object();
  req["a"] = a;
  if (fields.is_object())
    for (auto& el : fields.items()) req[el.key()] = el.value();
  return store().api(req, h, "127.0.0.1");
}

Json SalesShopTest::ok(const std::string& a, Json fields, const Headers& h) {
  auto [code, r] = call(a, std::move(fields), h);
  EXPECT_EQ(code, 200) << r.dump();
  return r;
}

std::int64_t SalesShopTest::add_product(const std::string& name, double price, double cost,
                                   const std::string& category, double stock, bool active) {
  return store()
      .q("INSERT INTO products(name, price, cost, category, stock, active, updated_at) VALUES (?,?,?,?,?,?,?)",
         {name, price, cost, category, stock, active ? 1 : 0, now()})
      .lastrowid();
}

void SalesShopTest::set_setting(const std::string& key, Json value) {
  Json st = store().settings();
  st[key] = std::move(value);
  store().save_settings(st);
}

std::string SalesShopTest::text(const Json& v) { return json_text(v, JsonStyle::Keep); }

}  // namespace tovra::testing
