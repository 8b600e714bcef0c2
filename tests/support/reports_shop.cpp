/*
 * Sets up a shop through seed_shop() with this fixture's own names and PINs, and keeps the
 * returned ids and token for the header helpers. Those helpers are of use only after SetUp(), as
 * the ids are 0 and the token empty before it. Sales and products go in through Store::q and not
 * the API, so a test chooses times, costs and totals itself.
 */
#include "tests/support/reports_shop.h"

#include "store/clock.h"
#include "tests/support/shop.h"

namespace tovra::testing {

namespace {
constexpr const char* SALT = "0123456789abcdef";
}  // namespace

void ReportShop::SetUp() {
  // Must come first: it sets the data folder and the clock that the Store and now() use below.
  StoreTest::SetUp();
  ShopSeed seed;
  seed.phone = PHONE;
  seed.password = PASSWORD;
  seed.salt = SALT;
  seed.biz = "Test Dönərxana";
  seed.owner = "Aysel";
  seed.owner_pin = OWNER_PIN;
  seed.cashier = "Murad";
  seed.cashier_pin = CASHIER_PIN;
  SeededShop shop = seed_shop(store(), seed);
  owner_id = shop.owner_id;
  cashier_id = shop.cashier_id;
  token = shop.token;
}

Headers ReportShop::device() const { return Headers{{"x-token", token}}; }

Headers ReportShop::owner() const {
  return Headers{{"x-token", token}, {"x-staff", std::to_string(owner_id)}, {"x-pin", OWNER_PIN}};
}

Headers ReportShop::cashier() const {
  return Headers{{"x-token", token}, {"x-staff", std::to_string(cashier_id)}, {"x-pin", CASHIER_PIN}};
}

std::pair<int, Json> ReportShop::call(const std::string& request_json, const Headers& h) {
  return store().api(Json::parse(request_json), h, "127.0.0.1");
}

void ReportShop::add_sale(const TestSale& sale) {
  Store& st = store();
  // The subtotal is the amount before the discount: total 9 with discount 1 gives 10. It is not
  // compared with the sum of the lines, and `at` serves as both created_at and received_at.
  double subtotal = sale.total + sale.discount;
  st.q(
      "INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, status, "
      "created_at, received_at, courier) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {sale.id, sale.no, sale.staff_id, sale.staff_name, sale.method, subtotal, sale.discount, sale.total,
       sale.cost, sale.status, sale.at, sale.at, sale.courier});
  for (const TestLine& l : sale.lines)
    st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?,?,?,?,?,?)",
         {sale.id, l.product_id, l.name, l.qty, l.price, l.total});
}

void ReportShop::add_product(std::int64_t id, const std::string& name, const std::string& category,
                             bool active) {
  // Price, cost and stock are not named, so they take the column defaults.
  store().q("INSERT INTO products(id, name, category, active, updated_at) VALUES (?,?,?,?,?)",
            {id, name, category, active, now()});
}

}  // namespace tovra::testing
