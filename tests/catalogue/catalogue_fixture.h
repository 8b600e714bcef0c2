#pragma once
// A seeded shop for the catalogue tests: owner Aysel (PIN 1111), cashier Murad (PIN 2222),
// a device logged in, and products written straight into the database.
#include <cstdint>
#include <string>

#include "tests/support/fixture.h"

namespace tovra::testing {

class CatalogueTest : public ShopTest {
 protected:
  ShopOptions options() const override {
    ShopOptions o;
    o.seed = aysel_and_murad({.password = "dükan-parolu", .salt = "0a1b2c3d4e5f6071", .biz = "Dadlı Künc"});
    o.ip = "192.168.1.20";
    return o;
  }

  // A product row written directly, for setting up a catalogue; gives its id.
  std::int64_t add_product(const std::string& name, double price = 1, int pos = 0, double stock = 0,
                           double cost = 0) {
    return seed::add_product(store(), {.name = name, .price = price, .cost = cost, .stock = stock, .pos = pos,
                                       .updated_at = "2025-03-01 10:00:00"});
  }
  // Every column of one product row (null when there is none).
  Json product(std::int64_t id) {
    auto row = store().q("SELECT * FROM products WHERE id = ?", {id}).fetchone();
    return row ? *row : Json();
  }
  // One column of one product row.
  Json column(std::int64_t id, const std::string& col) { return product(id)[col]; }
  std::int64_t active_count() { return count("SELECT COUNT(*) FROM products WHERE active = 1"); }
};

}  // namespace tovra::testing
