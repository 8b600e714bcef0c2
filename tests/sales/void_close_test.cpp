// Sale voids ("sale_void") and the day close ("z_status", "z_close") through Store::api.
#include "tests/sales/sales_fixture.h"

namespace tovra::testing {
namespace {

// Checks voiding a sale and closing the day through Store::api, from the replies down to the rows
// of sales and z. A sale is open while its z_id is null; a close ties the open sales, voided ones
// included, to a new z row, and later voids leave that row alone. Tests first upload sales with
// sell(), then act as owner(), cashier() or device() to cover the different rights. Order matters:
// a void before the close counts in it, while one after does not.
class VoidTest : public SalesTest {};
class DayCloseTest : public SalesTest {
 protected:
  // Two cash sales of 5.00 and 3.50, one card sale of 10.00 and one voided sale.
  void sell_the_day() {
    sell(sid(1), Json::array({line(nullptr, 1, 5)}), Json{{"at", "2025-03-10 08:10:00"}});
    sell(sid(2), Json::array({line(nullptr, 1, 3.5)}), Json{{"at", "2025-03-10 08:20:00"}});
    sell(sid(3), Json::array({line(nullptr, 2, 5)}), Json{{"at", "2025-03-10 08:30:00"}, {"m", "kart"}});
    // The voided sale is the earliest of the day, so a day that starts at 08:10 shows that voids
    // do not set the opening time.
    sell(sid(4), Json::array({line(nullptr, 1, 7)}), Json{{"at", "2025-03-10 08:00:00"}});
    ok(act("sale_void", Json{{"id", sid(4)}}), owner());
  }
};

TEST_F(VoidTest, OwnerVoidsASaleOnce) {
  sell(sid(1), Json::array({line(nullptr, 1, 5)}));
  // Marks the sale as sent, so that the void can be seen to set pushed back to 0 and put the
  // changed sale in line for sending again.
  store().q("UPDATE sales SET pushed = 1");
  Json r = ok(act("sale_void", Json{{"id", sid(1)}}), owner());
  EXPECT_EQ(text(r), "{\"ok\": true}");
  Json row = sale_row(sid(1));
  EXPECT_EQ(row["status"], "void");
  EXPECT_EQ(row["pushed"], 0);
  // A second void gets the same error as an unknown sale. Without this refusal, repeating the
  // request could raise stock twice for one sale.
  auto [code, again] = call(act("sale_void", Json{{"id", sid(1)}}), owner());
  EXPECT_EQ(code, 400);
  EXPECT_EQ(text(again), "{\"ok\": false, \"error\": \"Satış tapılmadı və ya artıq ləğv edilib\"}");
}

TEST_F(VoidTest, UnknownOrMissingIdIsRefused) {
  // An unknown but well-formed id, null, a number and an empty string all end in the same 400.
  for (Json id : {Json(sid(9)), Json(), Json(0), Json("")}) {
    auto [code, r] = call(act("sale_void", Json{{"id", id}}), owner());
    EXPECT_EQ(code, 400);
    EXPECT_EQ(r["error"], "Satış tapılmadı və ya artıq ləğv edilib");
  }
}

TEST_F(VoidTest, NeedsAnOwner) {
  sell(sid(1), Json::array({line(nullptr, 1, 5)}));
  auto [c1, r1] = call(act("sale_void", Json{{"id", sid(1)}}), cashier());
  EXPECT_EQ(c1, 403);
  EXPECT_EQ(text(r1), "{\"ok\": false, \"error\": \"Bu bölmə yalnız sahib üçündür\"}");
  // Valid owner headers with just the PIN replaced. The answer is still 403 but adds "repin",
  // which the refusal of a cashier does not carry.
  Headers wrong = owner();
  wrong["x-pin"] = "0000";
  auto [c2, r2] = call(act("sale_void", Json{{"id", sid(1)}}), wrong);
  EXPECT_EQ(c2, 403);
  EXPECT_EQ(r2["repin"], true);
  // A logged-in device without a staff member is not enough either.
  auto [c3, r3] = call(act("sale_void", Json{{"id", sid(1)}}), device());
  EXPECT_EQ(c3, 403);
  EXPECT_EQ(sale_row(sid(1))["status"], "ok");
}

TEST_F(VoidTest, StockComesBackOnlyWhileStockKeepingIsOn) {
  std::int64_t doner = add_product("Döner", 4.5, 1, "", 10);
  std::int64_t old = add_product("Köhnə", 2, 1, "", 10, false);
  // Stock keeping is off, so these sales leave both products at 10.
  sell(sid(1), Json::array({line(doner, 2, 4.5), line(old, "1,5", 2), line(nullptr, 3, 1)}));
  sell(sid(2), Json::array({line(doner, 1, 4.5)}));
  ok(act("sale_void", Json{{"id", sid(2)}}), owner());
  EXPECT_EQ(stock_of(doner), 10);  // off at the void: no change
  // Switched on after the sale was made: the void still raises stock, retired products too.
  set_setting("stock", true);
  ok(act("sale_void", Json{{"id", sid(1)}}), owner());
  // The switch at the time of the void decides, not the one at the sale: 10 + 2 = 12 and 10 + 1.5
  // = 11.5, although the sale never lowered them. The line without a product returns nothing.
  EXPECT_EQ(stock_of(doner), 12);
  EXPECT_EQ(stock_of(old), 11.5);
}

TEST_F(VoidTest, VoidKeepsKitchenStateAndLines) {
  // With the switch on, a fresh sale gets kitchen 0 rather than 2, so a void that touched the
  // state would show.
  set_setting("kitchen", true);
  sell(sid(1), Json::array({line(nullptr, 1, 5)}));
  Json before = sale_row(sid(1));
  ok(act("sale_void", Json{{"id", sid(1)}}), owner());
  Json after = sale_row(sid(1));
  // Status is the one field allowed to differ. The sale was never sent, so pushed is 0 both before
  // and after.
  before["status"] = "void";
  EXPECT_EQ(after, before);
  EXPECT_EQ(lines_of(sid(1)).size(), 1u);
}

TEST_F(DayCloseTest, EmptyDay) {
  EXPECT_EQ(text(ok(act("z_status", Json::object()), cashier())),
            "{\"ok\": true, \"open\": {\"n\": 0, \"cash\": 0, \"card\": 0, \"t\": 0, \"from\": null}, "
            "\"history\": []}");
  auto [code, r] = call(act("z_close", Json::object()), cashier());
  EXPECT_EQ(code, 400);
  EXPECT_EQ(text(r), "{\"ok\": false, \"error\": \"Bağlanmamış satış yoxdur\"}");
  // A refused close must leave no row behind, or it would use up a number.
  EXPECT_EQ(count("SELECT COUNT(*) FROM z"), 0);
}

TEST_F(DayCloseTest, ClosesTheOpenDay) {
  sell_the_day();
  // Cash is 5 + 3.5 = 8.5 and card 10, together 18.5 over three sales. The voided 7 is in none of
  // these figures.
  EXPECT_EQ(text(ok(act("z_status", Json::object()), cashier())["open"]),
            "{\"n\": 3, \"cash\": 8.5, \"card\": 10.0, \"t\": 18.5, \"from\": \"2025-03-10 08:10:00\"}");
  // Moves the clock to 10:03:07, which sets the closing time apart from the time of upload.
  advance(3600);
  Json r = ok(act("z_close", Json::object()), cashier());
  EXPECT_EQ(text(r),
            "{\"ok\": true, \"z\": {\"no\": 1, \"n\": 3, \"cash\": 8.5, \"card\": 10.0, \"t\": 18.5, "
            "\"from\": \"2025-03-10 08:10:00\", \"to\": \"2025-03-10 10:03:07\", \"by\": \"Aysel\"}}");
  auto z = store().q("SELECT * FROM z").fetchone();
  ASSERT_TRUE(z);
  EXPECT_EQ(text(*z),
            "{\"id\": 1, \"no\": 1, \"opened_at\": \"2025-03-10 08:10:00\", \"closed_at\": \"2025-03-10 10:03:07\", "
            "\"closed_by\": \"Aysel\", \"cnt\": 3, \"cash\": 8.5, \"card\": 10.0, \"total\": 18.5, \"voids\": 1, \"pushed\": 0}");
  // Four, not three: the voided sale is tied to the close as well. Left open, it would be counted
  // again in the next close's voids.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sales WHERE z_id = 1"), 4);
  EXPECT_EQ(text(ok(act("z_status", Json::object()), owner())),
            "{\"ok\": true, \"open\": {\"n\": 0, \"cash\": 0, \"card\": 0, \"t\": 0, \"from\": null}, "
            "\"history\": [{\"no\": 1, \"closed_at\": \"2025-03-10 10:03:07\", \"closed_by\": \"Aysel\", "
            "\"cnt\": 3, \"cash\": 8.5, \"card\": 10.0, \"total\": 18.5}]}");
}

TEST_F(DayCloseTest, OnlyVoidsOpenCannotCloseButTheNextCloseCountsThem) {
  sell(sid(1), Json::array({line(nullptr, 1, 5)}));
  ok(act("sale_void", Json{{"id", sid(1)}}), owner());
  // A lone void is no reason to close. The refusal also leaves it untied, so the next successful
  // close can still pick it up.
  EXPECT_EQ(call(act("z_close", Json::object()), cashier()).first, 400);
  EXPECT_TRUE(sale_row(sid(1))["z_id"].is_null());
  sell(sid(2), Json::array({line(nullptr, 1, 2)}), Json{{"m", "kart"}});
  Json z = ok(act("z_close", Json::object()), owner())["z"];
  EXPECT_EQ(text(z),
            "{\"no\": 1, \"n\": 1, \"cash\": 0, \"card\": 2.0, \"t\": 2.0, \"from\": \"2025-03-10 09:00:00\", "
            "\"to\": \"2025-03-10 09:03:07\", \"by\": \"Elvin\"}");
  EXPECT_EQ(store().one("SELECT voids FROM z"), 1);
  EXPECT_EQ(sale_row(sid(1))["z_id"], 1);
}

TEST_F(DayCloseTest, NumbersRunOnAndLateSalesGoToTheNextClose) {
  sell(sid(1), Json::array({line(nullptr, 1, 5)}));
  EXPECT_EQ(ok(act("z_close", Json::object()), cashier())["z"]["no"], 1);
  advance(3600);
  // Uploaded after the close, timed before it.
  sell(sid(2), Json::array({line(nullptr, 1, 4)}), Json{{"at", "2025-03-09 23:00:00"}});
  Json z = ok(act("z_close", Json::object()), cashier())["z"];
  EXPECT_EQ(z["no"], 2);
  EXPECT_EQ(z["n"], 1);
  EXPECT_EQ(z["from"], "2025-03-09 23:00:00");
  EXPECT_EQ(sale_row(sid(2))["z_id"], 2);
  EXPECT_EQ(sale_row(sid(1))["z_id"], 1);
}

TEST_F(DayCloseTest, VoidAfterTheCloseChangesNeitherTheZRowNorTheNextClose) {
  sell_the_day();
  ok(act("z_close", Json::object()), cashier());
  auto before = store().q("SELECT * FROM z").fetchone();
  ok(act("sale_void", Json{{"id", sid(1)}}), owner());
  // The void goes through on a closed sale, but the sale stays tied to z row 1, whose figures are
  // left as they were closed.
  EXPECT_EQ(sale_row(sid(1))["status"], "void");
  EXPECT_EQ(sale_row(sid(1))["z_id"], 1);
  EXPECT_EQ(store().q("SELECT * FROM z").fetchone(), before);
  sell(sid(5), Json::array({line(nullptr, 1, 1)}));
  ok(act("z_close", Json::object()), cashier());
  // The voided sale is no longer open, so the second close finds no voids, just the one new sale.
  EXPECT_EQ(store().one("SELECT voids FROM z WHERE no = 2"), 0);
  EXPECT_EQ(store().one("SELECT cnt FROM z WHERE no = 2"), 1);
}

TEST_F(DayCloseTest, HistoryHoldsTheTenNewestNewestFirst) {
  for (int k = 1; k <= 12; ++k) {
    // Each round needs a sale of its own, since a close without one is refused. The amount k makes
    // the total tell which close a row belongs to.
    sell(sid(k), Json::array({line(nullptr, 1, k)}));
    ok(act("z_close", Json::object()), cashier());
    advance(60);
  }
  Json h = ok(act("z_status", Json::object()), cashier())["history"];
  ASSERT_EQ(h.size(), 10u);
  EXPECT_EQ(h[0]["no"], 12);
  // Twelve closes less the ten shown leave out numbers 1 and 2, so the list runs from 12 down to
  // 3.
  EXPECT_EQ(h[9]["no"], 3);
  EXPECT_EQ(h[0]["total"], 12.0);
}

// The open day is found through the index of open sales, never by reading every sale:
// each statement on sales that the status and the close run is planned on it.
TEST_F(DayCloseTest, OpenSalesAreFoundThroughTheirIndex) {
  sell_the_day();
  std::vector<std::string> ran;
  {
    StatementLog log(store());
    ok(act("z_status", Json::object()), cashier());
    ok(act("z_close", Json::object()), cashier());
    // The spaces around the name keep sale_items out; the second test catches statements that end
    // with the table's name.
    for (const std::string& sql : log.statements())
      if (sql.find(" sales ") != std::string::npos || sql.ends_with(" sales")) ran.push_back(sql);
  }
  // An exact count, so a further statement on sales in either action makes this fail until it is
  // accounted for.
  ASSERT_EQ(ran.size(), 4u);  // the status's figures; the close's figures, voids and tie
  for (const std::string& sql : ran) {
    std::string plan;
    for (Row& r : store().q("EXPLAIN QUERY PLAN " + sql).fetchall()) plan += r["detail"].get<std::string>() + "\n";
    EXPECT_NE(plan.find("INDEX idx_sales_open"), std::string::npos) << sql << "\n" << plan;
    // Each plan step ends in a newline, so this matches a plain scan of the table but not one that
    // goes on to name an index.
    EXPECT_EQ(plan.find("SCAN sales\n"), std::string::npos) << sql << "\n" << plan;
  }
}

TEST_F(DayCloseTest, NeedsAStaffPin) {
  // With an open sale the close would otherwise succeed, so the empty z table at the end is due to
  // the refusals.
  sell(sid(1), Json::array({line(nullptr, 1, 5)}));
  for (const char* a : {"z_status", "z_close"}) {
    auto [code, r] = call(act(a, Json::object()), device());
    EXPECT_EQ(code, 403) << a;
    EXPECT_EQ(text(r), "{\"ok\": false, \"error\": \"PIN təsdiqlənmədi — yenidən daxil olun\", \"repin\": true}");
    // Without a device login the answer is 401, not 403: the session is checked ahead of the PIN.
    EXPECT_EQ(call(act(a, Json::object()), Headers{}).first, 401);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM z"), 0);
}

}  // namespace
}  // namespace tovra::testing
