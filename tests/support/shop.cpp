/*
 * Seeds a shop directly in the database and talks to it through Store::api. seed_shop() works on
 * any Store and can log a device in; ShopTest uses it without the log-in and opens sessions on
 * demand. A test calls make_shop() first, then login() or the header helpers, which share the
 * fixture's token and ids. A failed log-in throws, so it cannot pass as an empty token.
 */
#include "tests/support/shop.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "store/hashing.h"

namespace tovra::testing {

namespace {
// The password hash is slow by design: each test password is hashed once per program.
const std::string& stored_password(const std::string& password) {
  static std::mutex mu;
  static std::map<std::string, std::string> made;
  // Held during the hashing too, so two threads never hash the same password twice. The returned
  // reference stays valid after the unlock, because std::map does not move its entries and none is
  // erased.
  std::lock_guard g(mu);
  auto it = made.find(password);
  if (it == made.end()) it = made.emplace(password, pass_hash(password)).first;
  return it->second;
}
}  // namespace

SeededShop seed_shop(Store& st, const ShopSeed& seed, bool log_in, const std::string& ip) {
  st.set_meta("phone", seed.phone);
  st.set_meta("pass_hash", stored_password(seed.password));
  st.set_meta("salt", seed.salt);
  st.set_meta("biz", seed.biz);
  st.set_meta("owner", seed.owner);
  SeededShop shop;
  // The PINs are hashed with the same salt that was stored above; the two must agree for a PIN to
  // be checked. The ids come from the inserts, so callers need not assume 1 and 2.
  shop.owner_id = st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES (?, 'owner', ?, ?)",
                       {seed.owner, pin_hash(seed.salt, seed.owner_pin), now()})
                      .lastrowid();
  shop.cashier_id = st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES (?, 'kassir', ?, ?)",
                         {seed.cashier, pin_hash(seed.salt, seed.cashier_pin), now()})
                        .lastrowid();
  // The token stays empty on this path.
  if (!log_in) return shop;
  auto [code, r] = st.api(Json{{"a", "login"}, {"phone", seed.phone}, {"pass", seed.password}},
                          Headers{{"user-agent", "test"}}, ip);
  if (code != 200) throw std::runtime_error("test shop log-in failed: " + r.dump());
  shop.token = r["token"].get<std::string>();
  return shop;
}

void ShopTest::make_shop() {
  // No device is logged in: these tests count sessions and log in themselves.
  SeededShop shop = seed_shop(store(), ShopSeed{}, /*log_in=*/false);
  owner_id = shop.owner_id;
  cashier_id = shop.cashier_id;
}

std::string ShopTest::login(const std::string& ip) {
  // The stored phone is 994501234567, so this spelling with spaces and a leading 0 must be
  // accepted as the same number. The password is the default seed's, as make_shop() writes it.
  auto [code, r] = store().api(Json{{"a", "login"}, {"phone", "050 123 45 67"}, {"pass", kPassword}},
                               Headers{{"user-agent", "TestTill/1.0"}}, ip);
  if (code != 200) throw std::runtime_error("login failed: " + r.dump());
  // Each log-in replaces the fixture's token, so the owner's and cashier's headers follow the
  // latest device.
  token = r["token"].get<std::string>();
  return token;
}

Headers ShopTest::device(const std::string& t, long long staff, const std::string& pin) {
  Headers h{{"x-token", t}};
  // Staff 0 means the device alone: both staff headers are left out and `pin` is ignored.
  if (staff) {
    h["x-staff"] = std::to_string(staff);
    h["x-pin"] = pin;
  }
  return h;
}

// With no token yet this logs a device in, which adds a session; a test that counts sessions must
// allow for it.
Headers ShopTest::owner_headers() { return device(token.empty() ? login() : token, owner_id, kOwnerPin); }

Headers ShopTest::cashier_headers() {
  return device(token.empty() ? login() : token, cashier_id, kCashierPin);
}

std::pair<int, Json> ShopTest::call(const std::string& action, Json fields, const Headers& h,
                                    const std::string& ip) {
  // Null or any other non-object becomes an empty set of fields. The fields are copied after the
  // action, so one named "a" would replace it.
  if (!fields.is_object()) fields = Json::object();
  Json req = Json::object();
  req["a"] = action;
  for (auto& el : fields.items()) req[el.key()] = el.value();
  return store().api(req, h, ip);
}

}  // namespace tovra::testing
