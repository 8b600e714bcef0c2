#pragma once
// A set-up shop for action tests: account, an owner and a cashier, a logged-in device.
#include <cstdint>
#include <string>

#include "store/json.h"
#include "tests/support/sandbox.h"

namespace tovra::testing {

class SalesShopTest : public StoreTest {
 protected:
  void SetUp() override;

  // Writes the account (phone, password, salt) and two staff rows, then logs a device in.
  void setup_shop();

  // Headers of the logged-in device alone, with the owner's PIN, with the cashier's PIN.
  Headers device() const;
  Headers owner() const;
  Headers cashier() const;

  // Store::api with a request built from `a` and the fields of `fields`.
  std::pair<int, Json> call(const std::string& a, Json fields, const Headers& h);
  // The same, expecting status 200; returns the reply.
  Json ok(const std::string& a, Json fields, const Headers& h);

  // A product row written with SQL; returns its id.
  std::int64_t add_product(const std::string& name, double price, double cost = 0,
                           const std::string& category = "", double stock = 0, bool active = true);
  // Turns a settings switch on or off.
  void set_setting(const std::string& key, Json value);

  // The JSON text of a value in the project's form.
  static std::string text(const Json& v);

  std::string token;
  std::string salt;
  static constexpr const char* OWNER_PIN = "1234";
  static constexpr const char* CASHIER_PIN = "5678";
  static constexpr std::int64_t OWNER_ID = 1;
  static constexpr std::int64_t CASHIER_ID = 2;
};

}  // namespace tovra::testing
