#pragma once
// Seeding a shop's database for tests, benchmarks and the crash test: the shop's identity
// and staff, products, sales and settings written straight into the Store, the way a
// shop that has been trading for a while looks. No GoogleTest here, so the benchmark
// programs link it too.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace tovra::seed {

constexpr const char* kPhone = "994501234567";
constexpr const char* kPassword = "sirr-123";
constexpr const char* kSalt = "00112233aabbccdd";
constexpr const char* kOwnerPin = "1234";
constexpr const char* kCashierPin = "5678";

// Who a shop is: its account and its two staff members.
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
  std::int64_t owner_id = 0;
  std::int64_t cashier_id = 0;
};

// Writes the shop's identity (phone, password hash, salt, name, owner's name) and its
// owner and cashier into the database.
SeededShop seed_shop(Store& st, const ShopSeed& seed);

// Logs a device in through the real "login" action; its token. Throws when refused.
std::string log_in(Store& st, const std::string& phone, const std::string& password,
                   const std::string& ip = "127.0.0.1", const std::string& user_agent = "test");

// The stored hash of a password; the slow hash runs once per password and program.
const std::string& stored_password(const std::string& password);

// One staff row; its id.
struct StaffRow {
  std::optional<std::int64_t> id{};
  std::string name{};
  std::string role = "kassir";
  std::string pin_hash{};
  std::optional<std::string> created_at{};  // now() when not given
};
std::int64_t add_staff(Store& st, const StaffRow& row);

// One product row; its id. Columns not named here keep their defaults.
struct ProductRow {
  std::optional<std::int64_t> id{};
  std::string name{};
  double price = 0;
  double cost = 0;
  std::string category{};
  double stock = 0;
  std::int64_t pos = 0;
  bool active = true;
  std::optional<std::string> updated_at{};  // now() when not given
};
std::int64_t add_product(Store& st, const ProductRow& row);

// One stored sale with its lines, as the sales upload leaves it.
struct SaleLine {
  std::optional<std::int64_t> product_id{};
  std::string name{};
  double qty = 1;
  double price = 0;
  double total = 0;
};
struct SaleRow {
  std::string id{};
  std::string at{};  // created_at and received_at
  double total = 0;
  std::string method = "nagd";
  std::optional<std::int64_t> staff_id{};
  std::string staff_name{};
  std::string status = "ok";
  double discount = 0;  // the subtotal is total + discount
  double cost = 0;
  std::string courier{};
  std::int64_t no = 0;
  std::vector<SaleLine> lines{};
};
void add_sale(Store& st, const SaleRow& sale);

// Sets one key of the shop's settings.
void set_setting(Store& st, const std::string& key, Json value);

// A second connection on the Store's database, set up as the Store sets up its own (the
// journal mode, WAL, is the file's), for benchmarks that measure raw prepared reads and
// writes beside the Store.
SQLite::Database second_connection(const Store& st);

}  // namespace tovra::seed
