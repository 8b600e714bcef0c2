#include "tests/support/catalogue_shop.h"

#include "tests/support/shop.h"

namespace tovra::testing {

void CatalogueShop::SetUp() {
  StoreTest::SetUp();
  ShopSeed seed;
  seed.password = PASSWORD;
  seed.salt = SALT;
  seed.biz = "Dadlı Künc";
  seed.owner = "Aysel";
  seed.owner_pin = "1111";
  seed.cashier = "Murad";
  seed.cashier_pin = "2222";
  SeededShop shop = seed_shop(store(), seed);
  token = shop.token;
  device = {{"x-token", token}};
  owner = {{"x-token", token}, {"x-staff", std::to_string(shop.owner_id)}, {"x-pin", "1111"}};
  cashier = {{"x-token", token}, {"x-staff", std::to_string(shop.cashier_id)}, {"x-pin", "2222"}};
}

std::pair<int, Json> CatalogueShop::send(const Json& request, const Headers& h) {
  return store().api(request, h, "192.168.1.20");
}

std::pair<int, Json> CatalogueShop::call(const std::string& request_json, const Headers& h) {
  return send(Json::parse(request_json), h);
}

Json CatalogueShop::ok(const std::string& request_json, const Headers& h) {
  auto [status, reply] = call(request_json, h);
  EXPECT_EQ(status, 200) << request_json << " -> " << reply.dump();
  EXPECT_EQ(reply.value("ok", false), true) << request_json << " -> " << reply.dump();
  return reply;
}

std::int64_t CatalogueShop::add_product(const std::string& name, double price, int pos, double stock,
                                        double cost) {
  return store()
      .q("INSERT INTO products(name, price, cost, stock, pos, updated_at) VALUES (?, ?, ?, ?, ?, ?)",
         {name, price, cost, stock, pos, "2025-03-01 10:00:00"})
      .lastrowid();
}

Json CatalogueShop::product(std::int64_t id) {
  auto row = store().q("SELECT * FROM products WHERE id = ?", {id}).fetchone();
  return row ? *row : Json();
}

Json CatalogueShop::column(std::int64_t id, const std::string& col) { return product(id)[col]; }

std::int64_t CatalogueShop::active_count() {
  return store().one("SELECT COUNT(*) FROM products WHERE active = 1").get<std::int64_t>();
}

}  // namespace tovra::testing
