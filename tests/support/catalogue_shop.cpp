#include "tests/support/catalogue_shop.h"

#include "store/hashing.h"

namespace tovra::testing {

void CatalogueShop::SetUp() {
  StoreTest::SetUp();
  Store& st = store();
  // The password hash is slow by design; one per test program is enough.
  static const std::string stored_pass = pass_hash(PASSWORD);
  st.set_meta("phone", "994501234567");
  st.set_meta("biz", "Dadlı Künc");
  st.set_meta("owner", "Aysel");
  st.set_meta("salt", SALT);
  st.set_meta("pass_hash", stored_pass);
  st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (1, 'Aysel', 'owner', ?, ?)",
       {pin_hash(SALT, "1111"), "2025-03-01 10:00:00"});
  st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (2, 'Murad', 'kassir', ?, ?)",
       {pin_hash(SALT, "2222"), "2025-03-01 10:00:00"});
  Json login = Json::object();
  login["a"] = "login";
  login["phone"] = "050 123 45 67";
  login["pass"] = PASSWORD;
  auto [status, reply] = st.api(login, {{"user-agent", "test"}}, "127.0.0.1");
  ASSERT_EQ(status, 200) << reply.dump();
  token = reply["token"].get<std::string>();
  device = {{"x-token", token}};
  owner = {{"x-token", token}, {"x-staff", "1"}, {"x-pin", "1111"}};
  cashier = {{"x-token", token}, {"x-staff", "2"}, {"x-pin", "2222"}};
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
