#pragma once
// The shop of the printing tests: made by the test (make_shop) once the Store has the
// spooler the test gives it, with no device logged in; calls come from 10.0.0.5.
#include "tests/support/fixture.h"

namespace tovra::testing {

class PrintShopTest : public ShopTest {
 protected:
  ShopOptions options() const override {
    ShopOptions o;
    o.in_setup = false;
    o.log_in = false;
    o.ip = "10.0.0.5";
    return o;
  }
};

}  // namespace tovra::testing
