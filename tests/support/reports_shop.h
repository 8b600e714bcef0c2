#pragma once
// A configured shop for report tests: owner "Aysel" and cashier "Murad" with known PINs,
// a logged-in device, and sales and products written straight into the database.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace tovra::testing {

struct TestLine {
  std::optional<std::int64_t> product_id{};
  std::string name{};
  double qty = 1;
  double price = 0;
  double total = 0;
};

struct TestSale {
  std::string id{};
  std::string at{};  // created_at
  double total = 0;
  std::string method = "nagd";
  std::optional<std::int64_t> staff_id{};
  std::string staff_name{};
  std::string status = "ok";
  double discount = 0;
  double cost = 0;
  std::string courier{};
  std::int64_t no = 0;
  std::vector<TestLine> lines{};
};

class ReportShop : public StoreTest {
 protected:
  static constexpr const char* PHONE = "994501234567";
  static constexpr const char* PASSWORD = "gizli-şifrə-1";
  static constexpr const char* OWNER_PIN = "1111";
  static constexpr const char* CASHIER_PIN = "2222";

  void SetUp() override;

  // Header sets: a device session alone, or with the owner's or the cashier's PIN.
  Headers device() const;
  Headers owner() const;
  Headers cashier() const;

  // One API call with a request written as JSON text.
  std::pair<int, Json> call(const std::string& request_json, const Headers& h);

  void add_sale(const TestSale& sale);
  void add_product(std::int64_t id, const std::string& name, const std::string& category, bool active = true);

  std::int64_t owner_id = 0;
  std::int64_t cashier_id = 0;
  std::string token;
};

}  // namespace tovra::testing
