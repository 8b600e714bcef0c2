/*
 * Fills a Store's database with a known shop, using set_meta, settings calls and direct INSERTs
 * rather than the api actions. seed_shop writes the account and adds its staff through add_staff;
 * log_in then goes through st.api with the plain password, so the account has to be seeded first.
 * The only state kept here between calls is the password hash cache.
 */
#include "tests/seed/seed.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "common/clock.h"
#include "common/hashing.h"

namespace tovra::seed {

// The lock is held while hashing, so threads asking for the same new password wait for one result.
// The returned reference outlives the lock because std::map never moves its nodes and no entry is
// erased.
const std::string& stored_password(const std::string& password) {
  static std::mutex mu;
  static std::map<std::string, std::string> made;
  std::lock_guard g(mu);
  auto it = made.find(password);
  if (it == made.end()) it = made.emplace(password, pass_hash(password)).first;
  return it->second;
}

SeededShop seed_shop(Store& st, const ShopSeed& seed) {
  st.set_meta("phone", seed.phone);
  st.set_meta("pass_hash", stored_password(seed.password));
  st.set_meta("salt", seed.salt);
  st.set_meta("biz", seed.biz);
  st.set_meta("owner", seed.owner);
  SeededShop shop;
  // Hashed with the same salt that is stored in the meta above; the two must stay equal for the
  // PIN to match.
  shop.owner_id = add_staff(st, {.name = seed.owner, .role = "owner", .pin_hash = pin_hash(seed.salt, seed.owner_pin)});
  shop.cashier_id =
      add_staff(st, {.name = seed.cashier, .role = "kassir", .pin_hash = pin_hash(seed.salt, seed.cashier_pin)});
  return shop;
}

std::string log_in(Store& st, const std::string& phone, const std::string& password, const std::string& ip,
                   const std::string& user_agent) {
  auto [code, r] = st.api(Json{{"a", "login"}, {"phone", phone}, {"pass", password}},
                          Headers{{"user-agent", user_agent}}, ip);
  if (code != 200) throw std::runtime_error("log-in of the seeded shop failed: " + r.dump());
  return r["token"].get<std::string>();
}

std::int64_t add_staff(Store& st, const StaffRow& row) {
  return st
      .q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (?, ?, ?, ?, ?)",
         {row.id, row.name, row.role, row.pin_hash, row.created_at ? *row.created_at : now()})
      .lastrowid();
}

std::int64_t add_product(Store& st, const ProductRow& row) {
  return st
      .q("INSERT INTO products(id, name, price, cost, category, stock, pos, active, updated_at) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
         {row.id, row.name, row.price, row.cost, row.category, row.stock, row.pos, row.active,
          row.updated_at ? *row.updated_at : now()})
      .lastrowid();
}

void add_sale(Store& st, const SaleRow& sale) {
  double subtotal = sale.total + sale.discount;
  st.q(
      "INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, status, "
      "created_at, received_at, courier) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {sale.id, sale.no, sale.staff_id, sale.staff_name, sale.method, subtotal, sale.discount, sale.total,
       sale.cost, sale.status, sale.at, sale.at, sale.courier});
  // Line totals are stored as given, not checked against qty * price or the sale's total.
  for (const SaleLine& l : sale.lines)
    st.q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?,?,?,?,?,?)",
         {sale.id, l.product_id, l.name, l.qty, l.price, l.total});
}

void set_setting(Store& st, const std::string& key, Json value) {
  // The whole object is read and saved back, so the other keys keep their values.
  Json s = st.settings();
  s[key] = std::move(value);
  st.save_settings(s);
}

SQLite::Database second_connection(const Store& st) {
  // Without OPEN_CREATE a missing file throws instead of becoming an empty database.
  SQLite::Database db(st.db_path(), SQLite::OPEN_READWRITE);
  // SQLite keeps this setting per connection, not in the file, so it has to be set again here.
  db.exec("PRAGMA synchronous=NORMAL");
  return db;
}

}  // namespace tovra::seed
