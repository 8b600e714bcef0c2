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
  ShopOptions options() const override {
    ShopOptions o;
    o.seed = aysel_and_murad(
        {.phone = "994501234567", .password = "gizli-şifrə-1", .salt = "0123456789abcdef", .biz = "Test Dönərxana"});
    return o;
  }

  void add_sale(const seed::SaleRow& sale) { seed::add_sale(store(), sale); }
  void add_product(std::int64_t id, const std::string& name, const std::string& category, bool active = true) {
    seed::add_product(store(), {.id = id, .name = name, .category = category, .active = active});
  }
};

}  // namespace tovra::testing
