#pragma once
// A shop made by the local set-up (owner "Əli", PIN 1234) with one device logged in as
// the owner, for the tests of the set-up and owner actions.
#include <cstdint>
#include <string>

#include "tests/support/fixture.h"

namespace tovra::testing {

inline constexpr const char* kSetupPhone = "050 123 45 67";
inline constexpr const char* kSetupPass = "sirr123";
inline constexpr const char* kSetupPin = "1234";

class OwnerTest : public ShopTest {
 protected:
  ShopOptions options() const override {
    ShopOptions o;
    o.set_up_locally = true;
    o.seed.phone = kSetupPhone;
    o.seed.password = kSetupPass;
    o.seed.owner_pin = kSetupPin;
    o.seed.biz = "Dönər Evi";
    o.seed.owner = "Əli";
    o.ip = "10.0.0.2";
    return o;
  }

  // Adds a staff member through "staff_save" and returns the new id.
  std::int64_t add_staff(const std::string& name, const std::string& role, const std::string& pin,
                         bool cs = false) {
    auto [code, r] = call({{"a", "staff_save"}, {"name", name}, {"role", role}, {"pin", pin}, {"cs", cs}}, owner());
    EXPECT_EQ(code, 200) << text(r);
    return staff_id(name);
  }
  std::int64_t staff_id(const std::string& name) {
    Json id = store().one("SELECT id FROM staff WHERE name = ? ORDER BY id DESC", {name});
    return id.is_null() ? 0 : id.get<std::int64_t>();
  }
};

}  // namespace tovra::testing
