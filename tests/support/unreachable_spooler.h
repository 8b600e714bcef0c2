#pragma once
// A shop whose Store has a spooler that cannot be reached, so that no printing action
// ever waits on one; the spooler counts how often it was asked.
#include <memory>
#include <string>

#include "platform/spooler.h"
#include "tests/support/fixture.h"

namespace tovra::testing {

class UnreachableSpooler : public platform::Spooler {
 public:
  std::string component() const override { return "none"; }
  std::unique_ptr<platform::SpoolerConnection> reach() override {
    ++reached;
    throw platform::SpoolerUnreachable("none");
  }
  int reached = 0;
};

class UnreachableSpoolerShopTest : public ShopTest {
 protected:
  ShopOptions options() const override {
    ShopOptions o;
    o.in_setup = false;  // the Store gets its spooler first
    return o;
  }
  void SetUp() override {
    ShopTest::SetUp();
    StoreDeps deps;
    deps.spooler = spooler;
    store(deps);
    make_shop();
  }
  std::shared_ptr<UnreachableSpooler> spooler = std::make_shared<UnreachableSpooler>();
};

}  // namespace tovra::testing
