// The bench's shop history against the server's own: a sale written by the row writer
// and the same sale uploaded through "sync" leave the same rows, and the writer's day
// close the same close row as "z_close".
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/years_shop.h"
#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

class RowFormsTest : public ShopTest {
 protected:
  void SetUp() override {
    ShopTest::SetUp();
    seed::set_setting(store(), "kitchen", true);
    seed::set_setting(store(), "couriers", Json::array({"Rauf"}));
    // Prices and costs whose products with the quantities need rounding.
    seed::add_product(store(), {.name = "Dönər", .price = 3.35, .cost = 1.115});
    seed::add_product(store(), {.name = "Ayran", .price = 0.85, .cost = 0.333});
    seed::add_product(store(), {.name = "Lavaş", .price = 12.99, .cost = 4.005});
    db = std::make_unique<SQLite::Database>(store().db_path(), SQLite::OPEN_READWRITE);
    cat = years::Catalogue::read(*db);
  }

  // A sale of the three products with these quantities, by cashier `who`.
  years::Sale sale(const std::string& id, const std::string& at, size_t who, bool card, double discount,
                   const std::string& courier, std::vector<double> qty) {
    years::Sale s{id, at, &cat.cashiers.at(who), card, discount, courier, {}};
    for (size_t k = 0; k < qty.size(); ++k) s.lines.push_back({&cat.products.at(k % cat.products.size()), qty[k]});
    return s;
  }

  // Every column of the sale's row but its id, number and receipt time; then its lines.
  std::vector<Json> rows_of(const std::string& id) {
    std::vector<Json> out;
    Row sale = *store().q("SELECT * FROM sales WHERE id = ?", {id}).fetchone();
    for (const char* k : {"id", "no", "received_at"}) sale.erase(k);
    out.push_back(sale);
    for (Row& line : store().q("SELECT * FROM sale_items WHERE sale_id = ? ORDER BY id", {id}).fetchall()) {
      line.erase("id");
      line.erase("sale_id");
      out.push_back(line);
    }
    return out;
  }

  std::unique_ptr<SQLite::Database> db;
  years::Catalogue cat;
};

TEST_F(RowFormsTest, WrittenSalesAreStoredAsUploadedOnes) {
  struct Case {
    const char* what;
    size_t who;
    bool card;
    double discount;
    const char* courier;
    std::vector<double> qty;
  };
  const Case cases[] = {
      {"cash, whole quantities", 0, false, 0, "", {1, 2, 3}},
      {"card by the cashier, a courier", 1, true, 0, "Rauf", {3, 3, 1}},
      {"a discount", 0, false, 1, "", {1, 1, 2}},
      {"a discount above the subtotal", 1, true, 50, "", {1}},
  };
  years::RowWriter writer(*db);
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string at = "2025-03-10 08:1" + std::to_string(k) + ":00";
    years::Sale uploaded = sale("up" + std::string(13, 'a') + std::to_string(k), at, c.who, c.card, c.discount, c.courier, c.qty);
    years::Sale written = uploaded;
    written.id = "wr" + std::string(13, 'a') + std::to_string(k);
    ok(act("sync", {{"sales", Json::array({years::upload_form(uploaded)})}}), device());
    writer.sale(written, now(), 0, std::nullopt);
    EXPECT_EQ(text(Json(rows_of(written.id))), text(Json(rows_of(uploaded.id))));
    ++k;
  }
  // The numbers go on from the uploads' and never repeat.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT no) FROM sales"), 2 * k);
}

TEST_F(RowFormsTest, WrittenDayCloseIsTheServersClose) {
  std::mt19937_64 rng(5);
  years::SaleMaker maker(cat, 9);
  std::vector<years::Sale> day;
  for (int k = 0; k < 40; ++k) day.push_back(maker.make("2025-03-10 0" + std::to_string(k % 8) + ":30:00"));
  // The server's close of the uploaded sales, one of them voided.
  Json uploads = Json::array();
  for (const years::Sale& s : day) uploads.push_back(years::upload_form(s));
  ok(act("sync", {{"sales", uploads}}), device());
  ok(act("sale_void", {{"id", day[3].id}}), owner());
  ok(act("z_close"), owner());

  // The same sales written again with other ids, the same one voided, closed by the writer.
  years::RowWriter writer(*db);
  for (years::Sale& s : day) {
    s.id = years::random_sale_id(rng);
    writer.sale(s, now(), 0, std::nullopt);
  }
  writer.void_sale(day[3].id);
  writer.close_day("2025-03-10 00:00:00", "2025-03-11 00:00:00", now(), "Aysel");

  auto z = store().q("SELECT no, opened_at, cnt, cash, card, total, voids FROM z ORDER BY id").fetchall();
  ASSERT_EQ(z.size(), 2u);
  EXPECT_EQ(z[1]["no"], 2);
  z[0].erase("no");
  z[1].erase("no");
  EXPECT_EQ(text(Json(z[1])), text(Json(z[0])));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE z_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT z_id) FROM sales"), 2);
}

TEST_F(RowFormsTest, AnEmptyDayIsNotClosed) {
  years::RowWriter writer(*db);
  writer.close_day("2025-03-09 00:00:00", "2025-03-10 00:00:00", now(), "Aysel");
  EXPECT_EQ(count("SELECT COUNT(*) FROM z"), 0);
}

}  // namespace
}  // namespace tovra::testing
