#include "tests/support/shop.h"

#include "store/hashing.h"

namespace tovra::testing {

void ShopTest::make_shop() {
  Store& st = store();
  st.set_meta("phone", kPhone);
  st.set_meta("pass_hash", pass_hash(kPassword, "aabbccddeeff0011"));
  st.set_meta("salt", kSalt);
  st.set_meta("biz", "Dönər Evi");
  st.set_meta("owner", "Elvin");
  owner_id = st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES (?, 'owner', ?, ?)",
                  {"Elvin", pin_hash(kSalt, kOwnerPin), now()})
                 .lastrowid();
  cashier_id = st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES (?, 'kassir', ?, ?)",
                    {"Aysel", pin_hash(kSalt, kCashierPin), now()})
                   .lastrowid();
}

std::string ShopTest::login(const std::string& ip) {
  auto [code, r] = store().api(Json{{"a", "login"}, {"phone", "050 123 45 67"}, {"pass", kPassword}},
                               Headers{{"user-agent", "TestTill/1.0"}}, ip);
  if (code != 200) throw std::runtime_error("login failed: " + r.dump());
  token = r["token"].get<std::string>();
  return token;
}

Headers ShopTest::device(const std::string& t, long long staff, const std::string& pin) {
  Headers h{{"x-token", t}};
  if (staff) {
    h["x-staff"] = std::to_string(staff);
    h["x-pin"] = pin;
  }
  return h;
}

Headers ShopTest::owner_headers() { return device(token.empty() ? login() : token, owner_id, kOwnerPin); }

Headers ShopTest::cashier_headers() {
  return device(token.empty() ? login() : token, cashier_id, kCashierPin);
}

std::pair<int, Json> ShopTest::call(const std::string& action, Json fields, const Headers& h,
                                    const std::string& ip) {
  if (!fields.is_object()) fields = Json::object();
  Json req = Json::object();
  req["a"] = action;
  for (auto& el : fields.items()) req[el.key()] = el.value();
  return store().api(req, h, ip);
}

}  // namespace tovra::testing
