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
  StoreDeps store_deps() override {
    StoreDeps deps;
    deps.spooler = spooler;
    return deps;
  }
  std::shared_ptr<UnreachableSpooler> spooler = std::make_shared<UnreachableSpooler>();
};

}  // namespace tovra::testing
