/*
 * Sets up a shop with one owner and one logged-in device, and gives tests shortcuts for sending
 * requests to the store's API. SetUp fills owner_id_ and owner_, which login and add_staff put in
 * their headers, so those two depend on it. Helpers that expect success check for 200 but let the
 * test run on.
 */
#include "tests/setup/owner_shop.h"

namespace tovra::testing {

void OwnerShopTest::SetUp() {
  StoreTest::SetUp();
  store().setup_local("Dönər Evi", "Əli", kSetupPhone, kSetupPass, kSetupPin);
  // The id is read before login(), which copies it into x-staff; in the other order the headers
  // would carry 0.
  owner_id_ = store().one("SELECT id FROM staff WHERE role = 'owner'").get<std::int64_t>();
  owner_ = login();
}

Headers OwnerShopTest::login(const std::string& ip) {
  Json req = {{"a", "login"}, {"phone", kSetupPhone}, {"pass", kSetupPass}};
  auto [code, r] = store().api(req, {{"user-agent", "test"}}, ip);
  EXPECT_EQ(code, 200) << text(r);
  return {{"x-token", r.value("token", "")},
          {"x-staff", std::to_string(owner_id_)},
          {"x-pin", kSetupPin}};
}

Headers OwnerShopTest::as(const Headers& device, std::int64_t staff_id, const std::string& pin) {
  // Works on a copy that keeps the device's token, so several staff members can share one session.
  Headers h = device;
  h["x-staff"] = std::to_string(staff_id);
  h["x-pin"] = pin;
  return h;
}

std::pair<int, Json> OwnerShopTest::call(const std::string& request_json, const Headers& h,
                                    const std::string& ip) {
  return store().api(Json::parse(request_json), h, ip);
}

std::int64_t OwnerShopTest::add_staff(const std::string& name, const std::string& role,
                                 const std::string& pin, bool cs) {
  Json req = {{"a", "staff_save"}, {"name", name}, {"role", role}, {"pin", pin}, {"cs", cs}};
  auto [code, r] = store().api(req, owner_, "10.0.0.2");
  EXPECT_EQ(code, 200) << text(r);
  return staff_id(name);
}

std::int64_t OwnerShopTest::staff_id(const std::string& name) {
  // If a name occurs twice the highest id wins; no match gives 0.
  Json id = store().one("SELECT id FROM staff WHERE name = ? ORDER BY id DESC", {name});
  return id.is_null() ? 0 : id.get<std::int64_t>();
}

std::int64_t OwnerShopTest::count(const std::string& sql) { return store().one(sql).get<std::int64_t>(); }

}  // namespace tovra::testing
