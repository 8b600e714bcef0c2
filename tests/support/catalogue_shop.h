#pragma once
// A set-up shop with a logged-in device, an owner and a cashier, for catalogue tests.
#include <string>
#include <utility>

#include "store/json.h"
#include "tests/support/sandbox.h"

namespace tovra::testing {

class CatalogueShop : public StoreTest {
 protected:
  void SetUp() override;

  // One API call with real JSON text, as a till sends it.
  std::pair<int, Json> call(const std::string& request_json, const Headers& h);
  // The same with a request built in code.
  std::pair<int, Json> send(const Json& request, const Headers& h);
  // A call that must succeed (status 200, "ok" true); gives the reply.
  Json ok(const std::string& request_json, const Headers& h);
  Json ok(const std::string& request_json) { return ok(request_json, owner); }

  // A product row written directly, for setting up a catalogue; gives its id.
  std::int64_t add_product(const std::string& name, double price = 1, int pos = 0, double stock = 0,
                           double cost = 0);
  // Every column of one product row (null when there is none).
  Json product(std::int64_t id);
  // One column of one product row.
  Json column(std::int64_t id, const std::string& col);
  std::int64_t active_count();

  static constexpr const char* SALT = "0a1b2c3d4e5f6071";
  static constexpr const char* PASSWORD = "dükan-parolu";
  std::string token;
  Headers owner;    // the owner, PIN 1111 (staff id 1)
  Headers cashier;  // a cashier, PIN 2222 (staff id 2)
  Headers device;   // the session alone
};

}  // namespace tovra::testing
