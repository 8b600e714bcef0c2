#pragma once
// A seeded shop for the report tests: owner "Aysel" (PIN 1111) and cashier "Murad"
// (PIN 2222), a logged-in device, and sales and products written straight into the
// database.
#include <cstdint>
#include <string>

#include "tests/support/fixture.h"

namespace tovra::testing {

class ReportTest : public ShopTest {
 protected:
  static constexpr const char* PHONE = "994501234567";
  static constexpr const char* PASSWORD = "gizli-şifrə-1";
  static constexpr const char* OWNER_PIN = "1111";
  static constexpr const char* CASHIER_PIN = "2222";

  ShopOptions options() const override {
    ShopOptions o;
    o.seed.phone = PHONE;
    o.seed.password = PASSWORD;
    o.seed.salt = "0123456789abcdef";
    o.seed.biz = "Test Dönərxana";
    o.seed.owner = "Aysel";
    o.seed.owner_pin = OWNER_PIN;
    o.seed.cashier = "Murad";
    o.seed.cashier_pin = CASHIER_PIN;
    return o;
  }

  void add_sale(const seed::SaleRow& sale) { seed::add_sale(store(), sale); }
  void add_product(std::int64_t id, const std::string& name, const std::string& category, bool active = true) {
    seed::add_product(store(), {.id = id, .name = name, .category = category, .active = active});
  }
};

}  // namespace tovra::testing
