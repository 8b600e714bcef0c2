#pragma once
// The shops of the years bench: a shop that has sold for a number of days, built once and
// kept in a cache folder. Set-up, staff, products and settings go through the server's
// own API; the history of sales, their lines and each evening's day close are written
// with the rows the sales upload and the day close write, one transaction per day.
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace tovra::years {

// The shop's log-in and PINs.
inline constexpr const char* PHONE = "0501234567";
inline constexpr const char* PASS = "bench-pass-1";
inline constexpr const char* OWNER_PIN = "1111";
inline constexpr int PRODUCTS = 300;
inline constexpr int SALES_PER_DAY = 600;
inline constexpr int LINES_PER_SALE = 3;

struct Product {
  std::int64_t id = 0;
  std::string name;
  double price = 0;
  double cost = 0;
};

struct Cashier {
  std::int64_t id = 0;
  std::string name;
};

// One sale as a till makes it.
struct Sale {
  struct Line {
    const Product* product = nullptr;
    double qty = 0;
  };
  std::string id;
  std::string at;  // local "%Y-%m-%d %H:%M:%S"
  const Cashier* cashier = nullptr;
  bool card = false;
  double discount = 0;
  std::string courier;
  std::vector<Line> lines;
};

// A till's sale id: 16 random characters of a-z and 0-9.
std::string random_sale_id(std::mt19937_64& rng);

// What a shop sells and who sells it, read from its database.
struct Catalogue {
  std::vector<Product> products;
  std::vector<Cashier> cashiers;
  std::vector<std::string> couriers;
  static Catalogue read(SQLite::Database& db);
};

// Makes sales at random from the catalogue.
class SaleMaker {
 public:
  SaleMaker(const Catalogue& cat, std::uint64_t seed) : cat_(cat), rng_(seed) {}
  Sale make(const std::string& at);
  std::mt19937_64& rng() { return rng_; }

 private:
  const Catalogue& cat_;
  std::mt19937_64 rng_;
};

// The sale as the till uploads it in "sync".
Json upload_form(const Sale& sale);

// Writes sales, lines and day closes with the rows the server writes for them.
class RowWriter {
 public:
  explicit RowWriter(SQLite::Database& db);
  // The sale as stored by an upload received at `received_at`, with kitchen state
  // `kitchen` (0 waiting, 1 finished at `kitchen_at`, 2 no kitchen order).
  void sale(const Sale& s, const std::string& received_at, int kitchen, const std::optional<std::string>& kitchen_at);
  // An owner's void of a stored sale.
  void void_sale(const std::string& id);
  // A day close at `closed_at` by `by` of the open sales timed in [from, to); the open
  // day is always exactly those, as every earlier day was closed.
  void close_day(const std::string& from, const std::string& to, const std::string& closed_at, const std::string& by);

 private:
  SQLite::Database& db_;
  SQLite::Statement insert_sale_, insert_line_, next_no_;
};

// The cached shop of `days` closed days plus an open one: its database file, built with
// the schema of `serve` (the server's command line) when not in `cache_dir` yet.
// Prints what it builds and how long it took.
std::string cached_shop(const std::vector<std::string>& serve, const std::string& cache_dir, int days);

}  // namespace tovra::years
