/*
 * Prepares an account, two staff rows and a logged-in device before each test, then offers
 * shortcuts for API calls, products and settings. Account and staff are written directly, while
 * the log-in goes through Store::api, so the token is one the Store itself issued. The header
 * helpers combine that token with the fixed staff ids and PINs.
 */
#include "tests/support/sales_shop.h"

#include "store/hashing.h"
#include "store/json_text.h"

namespace tovra::testing {

namespace {
// pass_hash takes the password alone, so one hash serves every test whatever its PIN salt.
const std::string& stored_password() {
  static const std::string h = pass_hash("parol123");  // slow on purpose; made once
  return h;
}
}  // namespace

void SalesShopTest::SetUp() {
  StoreTest::SetUp();
  setup_shop();
}

void SalesShopTest::setup_shop() {
  Store& st = store();
  // The same salt must go into the settings below and into both pin_hash calls, or the stored PIN
  // hashes would not belong to this shop.
  salt = "a1b2c3d4e5f60718";
  st.set_meta("phone", "994501234567");
  st.set_meta("pass_hash", stored_password());
  st.set_meta("salt", salt);
  st.set_meta("biz", "Dadlı Döner");
  st.set_meta("owner", "Elvin");
  // The ids are given explicitly so that the rows match OWNER_ID and CASHIER_ID, which the header
  // helpers send.
  st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (?, 'Elvin', 'owner', ?, ?)",
       {OWNER_ID, pin_hash(salt, OWNER_PIN), now()});
  st.q("INSERT INTO staff(id, name, role, pin_hash, created_at) VALUES (?, 'Aysel', 'kassir', ?, ?)",
       {CASHIER_ID, pin_hash(salt, CASHIER_PIN), now()});
  // The phone is typed in its local form, 0501234567, while 994501234567 is stored, so this log-in
  // also depends on the two being taken as one number.
  auto [code, r] = st.api(Json{{"a", "login"}, {"phone", "0501234567"}, {"pass", "parol123"}},
                          Headers{{"user-agent", "test"}}, "127.0.0.1");
  // A fatal failure here leaves setup_shop() without a token; as it happens during SetUp,
  // GoogleTest then skips the test body.
  ASSERT_EQ(code, 200) << r.dump();
  token = r["token"].get<std::string>();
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
  // A null or other non-object adds nothing, so the request holds the action alone. A field named
  // "a" would replace the action.
  if (fields.is_object())
    for (auto& el : fields.items()) req[el.key()] = el.value();
  return store().api(req, h, "127.0.0.1");
}

Json SalesShopTest::ok(const std::string& a, Json fields, const Headers& h) {
  auto [code, r] = call(a, std::move(fields), h);
  // Not fatal: on another status the test is marked failed but still gets the reply.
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
  // Reads all settings, changes one and saves them all, so the others keep their values.
  Json st = store().settings();
  st[key] = std::move(value);
  store().save_settings(st);
}

std::string SalesShopTest::text(const Json& v) { return json_text(v, JsonStyle::Keep); }

}  // namespace tovra::testing
