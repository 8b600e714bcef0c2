#pragma once
// A configured shop for API tests: owner phone and password, PIN salt, an owner and a
// cashier, and helpers that call the API as a till would.
#include <string>

#include "tests/support/sandbox.h"

namespace tovra::testing {

constexpr const char* kPhone = "994501234567";
constexpr const char* kPassword = "sirr-123";
constexpr const char* kSalt = "00112233aabbccdd";
constexpr const char* kOwnerPin = "1234";
constexpr const char* kCashierPin = "5678";

// Who a test shop is: its account and its two staff members.
struct ShopSeed {
  std::string phone = kPhone;
  std::string password = kPassword;
  std::string salt = kSalt;
  std::string biz = "Dönər Evi";
  std::string owner = "Elvin";
  std::string owner_pin = kOwnerPin;
  std::string cashier = "Aysel";
  std::string cashier_pin = kCashierPin;
};

struct SeededShop {
  long long owner_id = 0;
  long long cashier_id = 0;
  std::string token;  // a device logged in through the real "login" action
};

// Writes the shop's identity and its owner and cashier straight into the database, then,
// with `log_in`, logs a device in from `ip`. Throws when the log-in fails.
SeededShop seed_shop(Store& st, const ShopSeed& seed, bool log_in = true, const std::string& ip = "127.0.0.1");

class ShopTest : public StoreTest {
 protected:
  // Writes the shop's identity and two staff members with SQL; returns nothing.
  void make_shop();
  // Logs a device in and returns its token.
  std::string login(const std::string& ip = "10.0.0.5");
  // Headers of a logged-in device, optionally with a staff member and PIN.
  Headers device(const std::string& token, long long staff = 0, const std::string& pin = "");
  Headers owner_headers();
  Headers cashier_headers();
  // One API call; "a" is set to `action`.
  std::pair<int, Json> call(const std::string& action, Json fields, const Headers& h,
                            const std::string& ip = "10.0.0.5");

  long long owner_id = 0;
  long long cashier_id = 0;
  std::string token;
};

}  // namespace tovra::testing
