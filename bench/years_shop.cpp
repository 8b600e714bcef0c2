/*
 * Builds a database file of closed trading days plus a partly filled current day, or reuses one
 * built for the same day count and schema. A running server first creates the schema, staff,
 * products and settings; once it has stopped, the file is opened directly. Sales are then drawn at
 * random, pointing into the catalogue read back from that file, and inserted through prepared
 * statements. Each past day keeps one order: sales by time, with a few voids among them, then the
 * close that sums and ties them. One generator drives both sales and timing, so an extra draw
 * shifts all that follow.
 */
#include "bench/years_shop.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

#include "bench/figures.h"
#include "bench/till_client.h"
#include "bench/years_api.h"
#include "common/clock.h"
#include "common/hashing.h"
#include "common/numbers.h"
#include "sales/calendar.h"
#include "sales/sale_rules.h"

namespace tovra::years {

namespace fs = std::filesystem;

namespace {

// A JSON number bound as the server binds it: whole numbers as integers, others as reals.
void bind_number(SQLite::Statement& st, int k, const Json& v) {
  if (v.is_number_integer()) st.bind(k, v.get<std::int64_t>());
  else st.bind(k, v.get<double>());
}

// `second` counts from midnight and must stay below 86400, since nothing carries into the next
// day: 32400 gives " 09:00:00". The end of a day is therefore written as second 0 of `day + 1`.
std::string time_of(long long day, int second) {
  char b[32];
  std::snprintf(b, sizeof b, " %02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
  return calendar::date_text(day) + b;
}

// Reads only the leading date and ignores the time after it, so "2025-03-09 10:00:00" gives the
// day number of 9 March.
long long day_of(const std::string& time_text) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(time_text.c_str(), "%d-%d-%d", &y, &m, &d) != 3) throw std::runtime_error("no date: " + time_text);
  return days_from_civil(y, m, d);
}

// A time text that cannot be shifted comes back unchanged instead of failing.
std::string later(const std::string& t, long long seconds) { return shift_time_text(t, seconds).value_or(t); }

// The schema the server made, as a short key: shops built with another schema are others.
std::string schema_key(SQLite::Database& db) {
  std::string text = std::to_string(db.execAndGet("PRAGMA user_version").getInt());
  // Some entries, such as the indexes SQLite makes itself, have a NULL `sql`, hence the COALESCE.
  // The fixed order keeps the key the same for the same schema.
  SQLite::Statement st(db, "SELECT COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
  while (st.executeStep()) text += "\n" + st.getColumn(0).getString();
  return sha256_hex(text).substr(0, 12);
}

// Set-up, cashiers, products, kitchen and couriers through the server's API.
void set_up_through_api(const std::vector<std::string>& serve, const std::string& data) {
  till::ServeProcess server(serve, data, {"--setup", "Şah Dönər", "Aysel", PHONE, PASS, OWNER_PIN});
  Device dev{server.start(), ""};
  if (!dev.log_in()) throw std::runtime_error("the new shop refused the log-in");
  const char* cashiers[][2] = {{"Murad", "2222"}, {"Leyla", "3333"}, {"Elçin", "4444"}};
  for (auto& c : cashiers) dev.call(Json{{"a", "staff_save"}, {"name", c[0]}, {"role", "kassir"}, {"pin", c[1]}}, true);
  // The fixed seed gives the same prices and costs in each build. Each product draws its price
  // first, from 0.50 to about 15.25, then a cost of 35 to 64 percent of it.
  std::mt19937 rng(300);
  for (int p = 1; p <= PRODUCTS; ++p) {
    double price = round_dec(0.5 + static_cast<double>(rng() % 2950) / 200.0, 2);
    double cost = round_dec(price * (0.35 + static_cast<double>(rng() % 30) / 100.0), 2);
    Json product{{"name", "Məhsul " + std::to_string(p)}, {"price", price}, {"cost", cost},
                 {"cat", p % 13 == 0 ? std::string() : "Kateqoriya " + std::to_string(p % 12)}, {"quick", p <= 40}};
    dev.call(Json{{"a", "product_save"}, {"p", product}}, true);
  }
  dev.call(Json{{"a", "settings_save"}, {"kitchen", true}}, true);
  dev.call(Json{{"a", "printers_save"}, {"stations", Json::array()}, {"couriers", {"Elvin", "Rauf", "Nicat"}}}, true);
  // The server has to be down before the caller opens the database file itself and later moves it.
  server.stop();
}

}  // namespace

std::string random_sale_id(std::mt19937_64& rng) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string id(16, 'a');
  // The array also holds a terminating zero as its 37th element; the modulus of 36 keeps it out of
  // the id.
  for (char& c : id) c = alphabet[rng() % 36];
  return id;
}

Catalogue Catalogue::read(SQLite::Database& db) {
  Catalogue cat;
  // Ordering by id keeps each product at a fixed index, so the same random draw picks the same
  // product.
  SQLite::Statement p(db, "SELECT id, name, price, cost FROM products WHERE active = 1 ORDER BY id");
  while (p.executeStep())
    cat.products.push_back({p.getColumn(0).getInt64(), p.getColumn(1).getString(), p.getColumn(2).getDouble(),
                            p.getColumn(3).getDouble()});
  SQLite::Statement s(db, "SELECT id, name FROM staff WHERE active = 1 ORDER BY id");
  while (s.executeStep()) cat.cashiers.push_back({s.getColumn(0).getInt64(), s.getColumn(1).getString()});
  SQLite::Statement m(db, "SELECT v FROM meta WHERE k = 'settings'");
  if (m.executeStep()) {
    // With exceptions turned off, text that does not parse gives a value that is not an object,
    // and the courier list simply stays empty.
    Json settings = Json::parse(m.getColumn(0).getString(), nullptr, false);
    if (settings.is_object() && settings["couriers"].is_array())
      for (const Json& c : settings["couriers"]) cat.couriers.push_back(c.get<std::string>());
  }
  // `SaleMaker::make` takes random numbers modulo both sizes, so an empty list would mean a
  // division by zero there.
  if (cat.products.empty() || cat.cashiers.empty()) throw std::runtime_error("the shop has no products or staff");
  return cat;
}

Sale SaleMaker::make(const std::string& at) {
  Sale s;
  s.id = random_sale_id(rng_);
  s.at = at;
  // The sale keeps pointers into the catalogue's vectors. The catalogue must outlive its sales,
  // and its vectors must not grow while sales are in use.
  s.cashier = &cat_.cashiers[rng_() % cat_.cashiers.size()];
  s.card = rng_() % 100 < 35;
  s.discount = rng_() % 20 == 0 ? 1.0 : 0.0;
  // About one sale in fifteen gets a courier. Without couriers the test stops early and uses no
  // random number.
  if (!cat_.couriers.empty() && rng_() % 15 == 0) s.courier = cat_.couriers[rng_() % cat_.couriers.size()];
  for (int l = 0; l < LINES_PER_SALE; ++l)
    s.lines.push_back({&cat_.products[rng_() % cat_.products.size()], static_cast<double>(1 + rng_() % 3)});
  return s;
}

// Carries unit prices and quantities but no sums. The discount goes out as drawn; the cap at the
// subtotal is applied in `RowWriter::sale`.
Json upload_form(const Sale& sale) {
  Json items = Json::array();
  for (const Sale::Line& l : sale.lines) items.push_back(Json{{"p", l.product->id}, {"q", l.qty}, {"pr", l.product->price}});
  return Json{{"id", sale.id},  {"at", sale.at},        {"s", sale.cashier->id}, {"m", sale.card ? "kart" : "nagd"},
              {"d", sale.discount}, {"cr", sale.courier}, {"items", items}};
}

RowWriter::RowWriter(SQLite::Database& db)
    : db_(db),
      insert_sale_(db,
                   "INSERT INTO sales(id, no, staff_id, staff_name, method, subtotal, discount, total, cost, status, "
                   "created_at, received_at, offline, kitchen, kitchen_at, courier) "
                   "VALUES (?,?,?,?,?,?,?,?,?,'ok',?,?,0,?,?,?)"),
      insert_line_(db,
                   "INSERT INTO sale_items(sale_id, product_id, name, qty, price, total, cost) VALUES (?,?,?,?,?,?,?)"),
      next_no_(db, "SELECT COALESCE(MAX(no), 0) + 1 FROM sales") {}

void RowWriter::sale(const Sale& s, const std::string& received_at, int kitchen,
                     const std::optional<std::string>& kitchen_at) {
  // The sums and roundings of the upload: each line rounded, then the sale's sums.
  double subtotal = 0, cost = 0;
  // Kept in the order of `s.lines`, because the sale row is inserted first and the line rows below
  // pick up their sums by index.
  std::vector<std::pair<double, double>> line_sums;
  for (const Sale::Line& l : s.lines) {
    double total = round_dec(l.product->price * l.qty, 2), line_cost = round_dec(l.product->cost * l.qty, 2);
    line_sums.emplace_back(total, line_cost);
    subtotal += total;
    cost += line_cost;
  }
  // Adding rounded doubles can still leave a tiny binary remainder, so the sums are rounded again.
  subtotal = round_dec(subtotal, 2);
  // The cap keeps the total from going negative: a subtotal of 0.60 with a discount of 1.00 stores
  // a discount of 0.60 and a total of 0.
  double discount = std::min(subtotal, s.discount);
  double total = round_dec(subtotal - discount, 2);
  cost = round_dec(cost, 2);

  SQLite::Statement& ins = insert_sale_;
  // A statement that has run must be reset before it takes new values. A reset keeps the old
  // bindings, so every parameter has to be bound again for each sale.
  ins.reset();
  ins.bind(1, s.id);
  // The next number as the upload reads it, so that sales written between uploads
  // (by another writer too) never share one.
  next_no_.executeStep();
  ins.bind(2, next_no_.getColumn(0).getInt64());
  next_no_.reset();  // a statement left stepping holds its read open
  ins.bind(3, s.cashier->id);
  ins.bind(4, s.cashier->name);
  ins.bind(5, s.card ? "kart" : "nagd");
  ins.bind(6, subtotal);
  ins.bind(7, discount);
  ins.bind(8, total);
  ins.bind(9, cost);
  ins.bind(10, s.at);
  ins.bind(11, received_at);
  ins.bind(12, kitchen);
  // The empty bind writes NULL; leaving it out would store the previous sale's kitchen time.
  if (kitchen_at) ins.bind(13, *kitchen_at);
  else ins.bind(13);
  ins.bind(14, s.courier);
  ins.exec();

  SQLite::Statement& line_st = insert_line_;
  for (size_t k = 0; k < s.lines.size(); ++k) {
    const Sale::Line& l = s.lines[k];
    line_st.reset();
    line_st.bind(1, s.id);
    line_st.bind(2, l.product->id);
    line_st.bind(3, l.product->name);
    line_st.bind(4, l.qty);
    line_st.bind(5, l.product->price);
    line_st.bind(6, line_sums[k].first);
    line_st.bind(7, line_sums[k].second);
    line_st.exec();
  }
}

// Only a sale still 'ok' changes, so an unknown id or a second void does nothing. The row and its
// lines stay, and `close_day` counts the sale under voids instead of in the sums.
void RowWriter::void_sale(const std::string& id) {
  SQLite::Statement st(db_, "UPDATE sales SET status = 'void', pushed = 0 WHERE id = ? AND status = 'ok'");
  st.bind(1, id);
  st.exec();
}

void RowWriter::close_day(const std::string& from, const std::string& to, const std::string& closed_at,
                          const std::string& by) {
  // Both bounds compare as text, which works because year-first, zero-padded times sort by time.
  // An aggregate without GROUP BY returns one row even when nothing matches, so the count tells an
  // empty day apart.
  SQLite::Statement fig(db_,
                        "SELECT COUNT(*), COALESCE(SUM(CASE WHEN method = 'nagd' THEN total END), 0), "
                        "COALESCE(SUM(CASE WHEN method = 'kart' THEN total END), 0), COALESCE(SUM(total), 0), "
                        "MIN(created_at), (SELECT COUNT(*) FROM sales WHERE created_at >= ?1 AND created_at < ?2 "
                        "AND z_id IS NULL AND status = 'void') "
                        "FROM sales WHERE created_at >= ?1 AND created_at < ?2 AND z_id IS NULL AND status = 'ok'");
  fig.bind(1, from);
  fig.bind(2, to);
  fig.executeStep();
  // SQLite gives an integer for the COALESCE fallback 0 and a real for a sum of reals. Keeping
  // that type lets `bind_number` store the value in the matching form.
  auto number = [&](int c) {
    return fig.getColumn(c).isInteger() ? Json(fig.getColumn(c).getInt64()) : Json(fig.getColumn(c).getDouble());
  };
  const std::int64_t n = fig.getColumn(0).getInt64();
  if (n == 0) return;  // the server refuses a close of an empty day
  SQLite::Statement z(db_,
                      "INSERT INTO z(no, opened_at, closed_at, closed_by, cnt, cash, card, total, voids) "
                      "VALUES (?,?,?,?,?,?,?,?,?)");
  z.bind(1, db_.execAndGet("SELECT COALESCE(MAX(no), 0) + 1 FROM z").getInt64());
  z.bind(2, fig.getColumn(4).getString());
  z.bind(3, closed_at);
  z.bind(4, by);
  z.bind(5, n);
  bind_number(z, 6, sales::round2(number(1)));
  bind_number(z, 7, sales::round2(number(2)));
  bind_number(z, 8, sales::round2(number(3)));
  z.bind(9, fig.getColumn(5).getInt64());
  z.exec();
  // There is no status test here, so voided sales are tied to the close too. The row id must be
  // read before any other insert on this connection.
  SQLite::Statement tie(db_, "UPDATE sales SET z_id = ? WHERE created_at >= ? AND created_at < ? AND z_id IS NULL");
  tie.bind(1, db_.getLastInsertRowid());
  tie.bind(2, from);
  tie.bind(3, to);
  tie.exec();
}

std::string cached_shop(const std::vector<std::string>& serve, const std::string& cache_dir, int days) {
  fs::create_directories(cache_dir);
  // The process id gives simultaneous builds separate folders. Being inside `cache_dir` lets the
  // finished file be moved into place by a plain rename.
  const fs::path work = fs::path(cache_dir) / ("building-" + std::to_string(days) + "-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const std::string data = (work / "data").string();
  const auto t0 = bench::Steady::now();
  // Runs even when the shop is already cached, because the schema key can only be read from a
  // database the server has just made.
  set_up_through_api(serve, data);
  const double api_ms = bench::ms_since(t0);
  const fs::path built = fs::path(data) / "tovra.db";

  std::string key;
  {
    SQLite::Database db(built.string(), SQLite::OPEN_READONLY);
    key = schema_key(db);
  }
  // The name holds only the day count and the schema key, so a cached shop keeps the dates it was
  // built with.
  const fs::path cached = fs::path(cache_dir) / ("shop-" + std::to_string(days) + "d-" + key + ".db");
  if (fs::exists(cached)) {
    fs::remove_all(work);
    return cached.string();
  }

  const auto t1 = bench::Steady::now();
  long long sales_made = 0;
  {
    SQLite::Database db(built.string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA cache_size = -1000000");  // the whole shop in memory while it is built
    db.exec("PRAGMA synchronous = OFF");      // only while it is built: a failed build is made again
    Catalogue cat = Catalogue::read(db);
    SaleMaker maker(cat, 20261217u + static_cast<unsigned>(days));
    RowWriter rows(db);
    auto& rng = maker.rng();
    const long long today = day_of(now());
    // Each closed day: about 600 sales between 09:00 and 22:30, made in the kitchen within
    // a quarter of an hour, uploaded a few seconds later; a few voided by the owner; the
    // day closed at about 23:00.
    for (long long day = today - days; day < today; ++day) {
      // Groups the day's inserts into one commit. If an exception leaves the loop, the destructor
      // rolls the unfinished day back.
      SQLite::Transaction tx(db);
      // Gives 540 to 660 sales.
      const int n = SALES_PER_DAY - 60 + static_cast<int>(rng() % 121);
      std::vector<int> seconds(static_cast<size_t>(n));
      for (int& s : seconds) s = 9 * 3600 + static_cast<int>(rng() % (13 * 3600 + 1800));
      // Sale numbers are handed out in insertion order, so sorting makes them rise with the time
      // of day.
      std::sort(seconds.begin(), seconds.end());
      for (int s : seconds) {
        Sale sale = maker.make(time_of(day, s));
        rows.sale(sale, later(sale.at, 1 + static_cast<long long>(rng() % 5)), 1,
                  later(sale.at, 180 + static_cast<long long>(rng() % 720)));
        if (rng() % 150 == 0) rows.void_sale(sale.id);
        ++sales_made;
      }
      // Must follow the day's last sale and void, as it sums what is stored by then. The end bound
      // is midnight of the next day and is itself excluded.
      rows.close_day(time_of(day, 0), time_of(day + 1, 0), time_of(day, 23 * 3600 + static_cast<int>(rng() % 1800)),
                     cat.cashiers[rng() % cat.cashiers.size()].name);
      tx.commit();
    }
    // Today so far: half a day of sales, open, spread up to now.
    {
      SQLite::Transaction tx(db);
      const std::string now_text = now();
      const int n = SALES_PER_DAY / 2;
      const long long start = parse_time_text(time_of(today, 0)).value_or(0);
      // The 60 seconds held back keep the kitchen time, one minute after each sale, from passing
      // the present. At 12:01:00 the span is 43200 seconds, so 300 sales fall 144 seconds apart.
      // The minimum of 1 covers the first minute after midnight.
      const long long span = std::max(1LL, parse_time_text(now_text).value_or(start) - 60 - start);
      for (int k = 0; k < n; ++k) {
        std::string at = later(time_of(today, 0), span * k / n);
        Sale sale = maker.make(at);
        rows.sale(sale, later(at, 2), 1, later(at, 60));
        ++sales_made;
      }
      tx.commit();
    }
    // Moves any write-ahead log content into the main file, since only that file is kept.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const double rows_ms = bench::ms_since(t1);
  // Comes after the block above has closed the connection, and last in the build, so a file
  // appears under the cached name only once it is complete.
  fs::rename(built, cached);
  fs::remove_all(work);
  std::printf("built the shop of %d days: %lld sales, %.0f MB, in %.1f s (API set-up %.1f s, rows %.1f s) -> %s\n",
              days, sales_made, static_cast<double>(fs::file_size(cached)) / 1048576.0, (api_ms + rows_ms) / 1000,
              api_ms / 1000, rows_ms / 1000, cached.c_str());
  std::fflush(stdout);
  return cached.string();
}

}  // namespace tovra::years
