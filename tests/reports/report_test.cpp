// The "report" action: every section over one day of sales, for the owner and for a
// cashier, and the rules each section follows.
#include "common/api_error.h"
#include "common/hashing.h"
#include "common/json_text.h"
#include "tests/reports/report_fixture.h"
#include "tests/support/statement_log.h"

namespace tovra::testing {
namespace {

// Each test stores rows with the add_ helpers, sends one request and compares sections of the
// reply. Tests that don't call set_time rely on the fixture's clock standing on 10 March 2025: the
// default period is expected to be that day, so moving the fixture's date breaks them.
class Report : public ReportTest {
 protected:
  // Checks the status with EXPECT because GoogleTest's ASSERT macros can't be used in a function
  // that returns a value. On another status the test is marked failed with the body printed, and
  // the caller goes on with that body.
  Json report(const std::string& request, const Headers& h) {
    auto [code, r] = call(request, h);
    EXPECT_EQ(code, 200) << r.dump();
    return r;
  }
  // Comparing the text of a section, rather than its values, also pins the order of members and
  // entries and the way numbers are written: "cash": 0 and "disc": 0.0 are different results here.
  std::string section(const Json& r, const char* key) { return json_text(r[key]); }

  // One day of a shop, 10 March 2025: the owner and the cashier sell, a sale comes in
  // without a staff member, each voids one sale; around it lie sales of the days before
  // and after.
  void add_day_of_sales() {
    // Changing an amount below means working out again the figures expected by the owner's and the
    // cashier's tests. The two tests share this day so that the same rows show what each of them
    // may see.
    add_product(1, "Dönər", "Yemək");
    add_product(2, "Ayran", "İçki");
    add_product(3, "Su", "");
    add_product(4, "Köhnə", "Yemək", false);  // retired: its category still counts
    const auto O = owner_id, C = cashier_id;
    // The lines come to 9.0 + 1.5 = 10.5 and the discount takes 0.5 off, giving the stored total
    // of 10.0. It is the one sale here where line sums and sale total differ, so it shows which of
    // the two a section adds up.
    add_sale({.id = "r000000000000001", .at = "2025-03-10 10:15:00", .total = 10.0, .staff_id = O,
              .staff_name = "Aysel", .discount = 0.5, .cost = 4.2, .no = 1,
              .lines = {{1, "Dönər", 2, 4.5, 9.0}, {2, "Ayran", 1, 1.5, 1.5}}});
    // Elvin carries this sale, paid by card, and the next one, which keeps the default method. His
    // "t" is therefore 4.5 + 2.5 = 7.0 while his "cash" is 2.5.
    add_sale({.id = "r000000000000002", .at = "2025-03-10 10:40:00", .total = 4.5, .method = "kart",
              .staff_id = C, .staff_name = "Murad", .cost = 1.8, .courier = "Elvin", .no = 2,
              .lines = {{1, "Dönər", 1, 4.5, 4.5}}});
    add_sale({.id = "r000000000000003", .at = "2025-03-10 13:05:00", .total = 2.5, .staff_id = C,
              .staff_name = "Murad", .cost = 0.3, .courier = "Elvin", .no = 3,
              .lines = {{3, "Su", 2, 0.8, 1.6}, {std::nullopt, "Sous", 1, 0.5, 0.5}, {99, "Çörək", 1, 0.4, 0.4}}});
    // Stored after the 13:05 sale though made at 12:00, and the 11:00 void comes later still.
    // Storage order and time order differ, so "list" comes out right only if it is sorted by time.
    add_sale({.id = "r000000000000004", .at = "2025-03-10 12:00:00", .total = 13.5, .staff_id = O,
              .staff_name = "Aysel", .status = "void", .no = 4, .lines = {{1, "Dönər", 3, 4.5, 13.5}}});
    // A void of the cashier's own. The owner's "voids" hold 13.5 + 0.7 = 14.2, the cashier's 0.7
    // alone.
    add_sale({.id = "r000000000000009", .at = "2025-03-10 11:00:00", .total = 0.7, .staff_id = C,
              .staff_name = "Murad", .status = "void", .no = 5, .lines = {{2, "Ayran", 1, 0.7, 0.7}}});
    // No staff id or name is given. The owner's "staff" section shows such a sale under "—" while
    // "list" leaves the name empty, and it must not turn up in the cashier's report. Its time is
    // the last second of the period.
    add_sale({.id = "r000000000000005", .at = "2025-03-10 23:59:59", .total = 2.0, .method = "kart",
              .courier = "Rauf", .no = 6, .lines = {{4, "Köhnə", 1, 2.0, 2.0}}});
    // Outside today: midnight of the next day, and the day before (the previous period).
    add_sale({.id = "r000000000000006", .at = "2025-03-11 00:00:00", .total = 100.0, .staff_id = O,
              .staff_name = "Aysel", .no = 7, .lines = {{1, "Dönər", 1, 100, 100}}});
    // Last second of the previous period. With the cashier's 1.0 below it gives the owner a "prev"
    // of 4.0 over two sales; the cashier gets 1.0 over one.
    add_sale({.id = "r000000000000007", .at = "2025-03-09 23:59:59", .total = 3.0, .staff_id = O,
              .staff_name = "Aysel", .no = 8, .lines = {{2, "Ayran", 2, 1.5, 3.0}}});
    add_sale({.id = "r000000000000008", .at = "2025-03-09 08:00:00", .total = 1.0, .staff_id = C,
              .staff_name = "Murad", .no = 9, .lines = {{2, "Ayran", 1, 1.0, 1.0}}});
    add_sale({.id = "r000000000000010", .at = "2025-03-09 12:00:00", .total = 50.0, .staff_id = O,
              .staff_name = "Aysel", .status = "void", .no = 10});
  }
};

TEST_F(Report, PeriodWithoutSalesHasZeroesAndEveryDay) {
  // A time in the middle of the day shows that the bounds are whole days: "7d" runs from midnight
  // six days back to the midnight after today. Days without sales still get an entry, and sums
  // over no rows are written 0, not 0.0.
  set_time("2025-03-10 09:03:07");
  Json r = report(R"({"a": "report", "p": "7d"})", owner());
  EXPECT_EQ(json_text(r),
            R"({"ok": true, "p": "7d", "from": "2025-03-04 00:00:00", "to": "2025-03-11 00:00:00", "own": false, )"
            R"("tot": {"n": 0, "total": 0, "cash": 0, "card": 0, "cost": 0, "disc": 0, "profit": 0, "avg": 0, )"
            R"("voids": {"n": 0, "t": 0}}, "top": [], "staff": [], "couriers": [], )"
            R"("hours": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], )"
            R"("days": [{"d": "2025-03-04", "t": 0}, {"d": "2025-03-05", "t": 0}, {"d": "2025-03-06", "t": 0}, )"
            R"({"d": "2025-03-07", "t": 0}, {"d": "2025-03-08", "t": 0}, {"d": "2025-03-09", "t": 0}, )"
            R"({"d": "2025-03-10", "t": 0}], "cats": [], "prev": {"n": 0, "t": 0}, "list": []})");
}

TEST_F(Report, OwnerSeesEverySectionOfTheWholeShop) {
  add_day_of_sales();
  Json r = report(R"({"a": "report"})", owner());
  EXPECT_EQ(r["p"], "today");
  EXPECT_EQ(r["from"], "2025-03-10 00:00:00");
  EXPECT_EQ(r["to"], "2025-03-11 00:00:00");
  EXPECT_EQ(r["own"], false);
  // The discount of sale 1 lowers "total" and shows in "disc"; "top" and "cats" sum the
  // line amounts before it.
  EXPECT_EQ(section(r, "tot"),
            R"({"n": 4, "total": 19.0, "cash": 12.5, "card": 6.5, "cost": 6.3, "disc": 0.5, "profit": 12.7, )"
            R"("avg": 4.75, "voids": {"n": 2, "t": 14.2}})");
  // Entries run from the highest sum down. Dönər has 9.0 + 4.5 = 13.5 from three pieces; the three
  // more in the voided sale are left out. Lines without a known product still count under their
  // own name.
  EXPECT_EQ(section(r, "top"),
            R"([{"name": "Dönər", "q": 3.0, "t": 13.5}, {"name": "Köhnə", "q": 1.0, "t": 2.0}, )"
            R"({"name": "Su", "q": 2.0, "t": 1.6}, {"name": "Ayran", "q": 1.0, "t": 1.5}, )"
            R"({"name": "Sous", "q": 1.0, "t": 0.5}, {"name": "Çörək", "q": 1.0, "t": 0.4}])");
  EXPECT_EQ(section(r, "staff"),
            R"([{"name": "Aysel", "n": 1, "t": 10.0}, {"name": "Murad", "n": 2, "t": 7.0}, )"
            R"({"name": "—", "n": 1, "t": 2.0}])");
  // Rauf's only sale was paid by card: it adds to his "t", not to his "cash".
  EXPECT_EQ(section(r, "couriers"),
            R"([{"name": "Elvin", "n": 2, "t": 7.0, "cash": 2.5}, {"name": "Rauf", "n": 1, "t": 2.0, "cash": 0}])");
  // The sale at 23:59:59 is in, the one at midnight of "to" is not.
  EXPECT_EQ(section(r, "hours"),
            "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14.5, 0, 0, 2.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2.0]");
  // One day asked, one entry, equal to the total. The hours add up to the same 19.0: 10.0 + 4.5 in
  // the hour from 10:00, 2.5 from 13:00 and 2.0 from 23:00.
  EXPECT_EQ(section(r, "days"), R"([{"d": "2025-03-10", "t": 19.0}])");
  // Water has no category, the sauce no product, the bread a product that is not found.
  EXPECT_EQ(section(r, "cats"), R"([{"c": "Yemək", "t": 15.5}, {"c": "Digər", "t": 2.5}, {"c": "İçki", "t": 1.5}])");
  // The void of the day before is not in the previous period's figures.
  EXPECT_EQ(section(r, "prev"), R"({"n": 2, "t": 4.0})");
  // Both statuses, newest first, with their lines as stored.
  EXPECT_EQ(section(r, "list"),
            R"([{"id": "r000000000000005", "no": 6, "staff_name": "", "method": "kart", "total": 2.0, )"
            R"("discount": 0.0, "status": "ok", "created_at": "2025-03-10 23:59:59", "courier": "Rauf", )"
            R"("items": [{"n": "Köhnə", "q": 1.0, "pr": 2.0, "t": 2.0}]}, )"
            R"({"id": "r000000000000003", "no": 3, "staff_name": "Murad", "method": "nagd", "total": 2.5, )"
            R"("discount": 0.0, "status": "ok", "created_at": "2025-03-10 13:05:00", "courier": "Elvin", )"
            R"("items": [{"n": "Su", "q": 2.0, "pr": 0.8, "t": 1.6}, {"n": "Sous", "q": 1.0, "pr": 0.5, "t": 0.5}, )"
            R"({"n": "Çörək", "q": 1.0, "pr": 0.4, "t": 0.4}]}, )"
            R"({"id": "r000000000000004", "no": 4, "staff_name": "Aysel", "method": "nagd", "total": 13.5, )"
            R"("discount": 0.0, "status": "void", "created_at": "2025-03-10 12:00:00", "courier": "", )"
            R"("items": [{"n": "Dönər", "q": 3.0, "pr": 4.5, "t": 13.5}]}, )"
            R"({"id": "r000000000000009", "no": 5, "staff_name": "Murad", "method": "nagd", "total": 0.7, )"
            R"("discount": 0.0, "status": "void", "created_at": "2025-03-10 11:00:00", "courier": "", )"
            R"("items": [{"n": "Ayran", "q": 1.0, "pr": 0.7, "t": 0.7}]}, )"
            R"({"id": "r000000000000002", "no": 2, "staff_name": "Murad", "method": "kart", "total": 4.5, )"
            R"("discount": 0.0, "status": "ok", "created_at": "2025-03-10 10:40:00", "courier": "Elvin", )"
            R"("items": [{"n": "Dönər", "q": 1.0, "pr": 4.5, "t": 4.5}]}, )"
            R"({"id": "r000000000000001", "no": 1, "staff_name": "Aysel", "method": "nagd", "total": 10.0, )"
            R"("discount": 0.5, "status": "ok", "created_at": "2025-03-10 10:15:00", "courier": "", )"
            R"("items": [{"n": "Dönər", "q": 2.0, "pr": 4.5, "t": 9.0}, {"n": "Ayran", "q": 1.0, "pr": 1.5, "t": 1.5}]}])");
}

// The whole reply is compared, so a section that forgot the staff filter would show. Sales 2 and 3
// give 4.5 + 2.5 = 7.0 and an average of 3.5. Ayran is missing from "top" because the cashier sold
// it that day only in the voided sale. "disc" is 0.0 here, a sum over existing sales, where a
// period without sales has 0.
TEST_F(Report, CashierSeesOnlyOwnSalesInEverySection) {
  add_day_of_sales();
  Json r = report(R"({"a": "report"})", cashier());
  EXPECT_EQ(json_text(r),
            R"({"ok": true, "p": "today", "from": "2025-03-10 00:00:00", "to": "2025-03-11 00:00:00", "own": true, )"
            R"("tot": {"n": 2, "total": 7.0, "cash": 2.5, "card": 4.5, "cost": 2.1, "disc": 0.0, "profit": 4.9, )"
            R"("avg": 3.5, "voids": {"n": 1, "t": 0.7}}, )"
            R"("top": [{"name": "Dönər", "q": 1.0, "t": 4.5}, {"name": "Su", "q": 2.0, "t": 1.6}, )"
            R"({"name": "Sous", "q": 1.0, "t": 0.5}, {"name": "Çörək", "q": 1.0, "t": 0.4}], )"
            R"("staff": [{"name": "Murad", "n": 2, "t": 7.0}], )"
            R"("couriers": [{"name": "Elvin", "n": 2, "t": 7.0, "cash": 2.5}], )"
            R"("hours": [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4.5, 0, 0, 2.5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], )"
            R"("days": [{"d": "2025-03-10", "t": 7.0}], )"
            R"("cats": [{"c": "Yemək", "t": 4.5}, {"c": "Digər", "t": 2.5}], )"
            R"("prev": {"n": 1, "t": 1.0}, )"
            R"("list": [{"id": "r000000000000003", "no": 3, "staff_name": "Murad", "method": "nagd", "total": 2.5, )"
            R"("discount": 0.0, "status": "ok", "created_at": "2025-03-10 13:05:00", "courier": "Elvin", )"
            R"("items": [{"n": "Su", "q": 2.0, "pr": 0.8, "t": 1.6}, {"n": "Sous", "q": 1.0, "pr": 0.5, "t": 0.5}, )"
            R"({"n": "Çörək", "q": 1.0, "pr": 0.4, "t": 0.4}]}, )"
            R"({"id": "r000000000000009", "no": 5, "staff_name": "Murad", "method": "nagd", "total": 0.7, )"
            R"("discount": 0.0, "status": "void", "created_at": "2025-03-10 11:00:00", "courier": "", )"
            R"("items": [{"n": "Ayran", "q": 1.0, "pr": 0.7, "t": 0.7}]}, )"
            R"({"id": "r000000000000002", "no": 2, "staff_name": "Murad", "method": "kart", "total": 4.5, )"
            R"("discount": 0.0, "status": "ok", "created_at": "2025-03-10 10:40:00", "courier": "Elvin", )"
            R"("items": [{"n": "Dönər", "q": 1.0, "pr": 4.5, "t": 4.5}]}]})");
}

// What a staff member sees follows from the role, not from who made the sales. This second owner
// has sold nothing, yet gets the 4 "ok" sales in "tot" and, with the 2 voids, 6 in "list".
TEST_F(Report, AnotherOwnerSeesTheWholeShopToo) {
  add_day_of_sales();
  Store& st = store();
  // The PIN hashed here has to be the one sent in "x-pin" below, or the request is refused. The
  // new row's id is kept because "x-staff" must name this person.
  auto id = st.q("INSERT INTO staff(name, role, pin_hash, created_at) VALUES ('Leyla', 'owner', ?, ?)",
                 {pin_hash("0123456789abcdef", "3333"), now()})
                .lastrowid();
  Json r = report(R"({"a": "report"})", Headers{{"x-token", token}, {"x-staff", std::to_string(id)}, {"x-pin", "3333"}});
  EXPECT_EQ(r["own"], false);
  EXPECT_EQ(r["tot"]["n"], 4);
  EXPECT_EQ(r["list"].size(), 6u);
}

TEST_F(Report, VoidedSaleIsOnlyInVoidsAndList) {
  add_product(1, "Dönər", "Yemək");
  // Card payment, cost, courier, staff name and a line with a product are all filled in, so that
  // each section left empty below had something it could have counted by mistake.
  add_sale({.id = "v000000000000001", .at = "2025-03-10 12:30:00", .total = 9.0, .method = "kart",
            .staff_id = owner_id, .staff_name = "Aysel", .status = "void", .cost = 3.0, .courier = "Elvin",
            .lines = {{1, "Dönər", 2, 4.5, 9.0}}});
  // Both ends of a "range" are days that belong to it: the same date twice asks for that one whole
  // day.
  Json r = report(R"({"a": "report", "p": "range", "from": "2025-03-10", "to": "2025-03-10"})", owner());
  EXPECT_EQ(section(r, "tot"),
            R"({"n": 0, "total": 0, "cash": 0, "card": 0, "cost": 0, "disc": 0, "profit": 0, "avg": 0, )"
            R"("voids": {"n": 1, "t": 9.0}})");
  EXPECT_EQ(section(r, "top"), "[]");
  EXPECT_EQ(section(r, "staff"), "[]");
  EXPECT_EQ(section(r, "couriers"), "[]");
  EXPECT_EQ(section(r, "hours"), "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]");
  EXPECT_EQ(section(r, "days"), R"([{"d": "2025-03-10", "t": 0}])");
  EXPECT_EQ(section(r, "cats"), "[]");
  ASSERT_EQ(r["list"].size(), 1u);
  EXPECT_EQ(r["list"][0]["status"], "void");
  EXPECT_EQ(section(r["list"][0], "items"), R"([{"n": "Dönər", "q": 2.0, "pr": 4.5, "t": 9.0}])");
  // A void of the day before is not in the previous period either.
  set_time("2025-03-11 10:00:00");
  // The clock now stands on the next day, so the void of 10 March falls into the day before
  // "today".
  EXPECT_EQ(section(report(R"({"a": "report"})", owner()), "prev"), R"({"n": 0, "t": 0})");
}

TEST_F(Report, SevenDaysAndTheWeekBefore) {
  auto sale = [&](const char* id, const char* at, double total) {
    // The totals used below are chosen so that a sale counted on the wrong side of a bound changes
    // the sum recognisably: 1 + 2 for the week before, 4 + 8.25 + 16 for the week, 100 and 200 for
    // what lies outside both.
    add_sale({.id = id, .at = at, .total = total, .staff_id = owner_id, .staff_name = "Aysel"});
  };
  sale("w000000000000001", "2025-02-24 23:59:59", 100.0);  // before the week before
  sale("w000000000000002", "2025-02-25 00:00:00", 1.0);    // first second of the week before
  sale("w000000000000003", "2025-03-03 23:59:59", 2.0);    // last second of the week before
  sale("w000000000000004", "2025-03-04 00:00:00", 4.0);    // first second of the week
  sale("w000000000000005", "2025-03-06 18:30:00", 8.25);
  sale("w000000000000006", "2025-03-10 23:59:59", 16.0);   // last second of the week
  sale("w000000000000007", "2025-03-11 00:00:00", 200.0);  // after it
  Json r = report(R"({"a": "report", "p": "7d"})", owner());
  EXPECT_EQ(section(r, "days"),
            R"([{"d": "2025-03-04", "t": 4.0}, {"d": "2025-03-05", "t": 0}, {"d": "2025-03-06", "t": 8.25}, )"
            R"({"d": "2025-03-07", "t": 0}, {"d": "2025-03-08", "t": 0}, {"d": "2025-03-09", "t": 0}, )"
            R"({"d": "2025-03-10", "t": 16.0}])");
  // Hours are added up over all days of the period: 4.0 comes from the 4th, 8.25 from the 6th and
  // 16.0 from the 10th.
  EXPECT_EQ(section(r, "hours"), "[4.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8.25, 0, 0, 0, 0, 16.0]");
  EXPECT_EQ(r["tot"]["n"], 3);
  // The previous period has the same length and ends where the week starts: 25 February to 3
  // March, seven days as February 2025 has 28.
  EXPECT_EQ(section(r, "prev"), R"({"n": 2, "t": 3.0})");
}

// Every read of the sales finds them by their time; the previous period is counted from
// the index of "ok" sales alone, for the owner and for a cashier.
TEST_F(Report, ReadsTheSalesByTheirTimeAndThePreviousPeriodFromAnIndexAlone) {
  add_day_of_sales();
  for (const Headers& who : {owner(), cashier()}) {
    std::vector<std::string> ran;
    {
      // The log lives in its own block so that it is gone before the EXPLAIN statements below run;
      // the statements of the report itself are copied into `ran` first.
      StatementLog log(store());
      report(R"({"a": "report"})", who);
      // Picks the statements that read the sales table under the alias "s". If the alias in the
      // queries changes, nothing is found and the count of three below fails, instead of the plan
      // checks passing over an empty list.
      for (const std::string& sql : log.statements())
        if (sql.find(" sales s") != std::string::npos) ran.push_back(sql);
    }
    ASSERT_EQ(ran.size(), 3u);  // the period's sales, the previous period, the list
    int covered = 0;
    for (const std::string& sql : ran) {
      std::string plan;
      for (Row& r : store().q("EXPLAIN QUERY PLAN " + sql).fetchall()) plan += r["detail"].get<std::string>() + "\n";
      // In SQLite's plan text SCAN means walking through a whole table or index, where SEARCH goes
      // straight to a range. TEMP B-TREE means rows are sorted or grouped in a temporary structure
      // because no index delivers them in the order needed.
      EXPECT_EQ(plan.find("SCAN s"), std::string::npos) << sql << "\n" << plan;
      EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
      // COVERING means SQLite answers from the index without visiting the table's rows. Exactly
      // one of the three statements may do so through this index, so a column added to that query
      // but not to the index makes the count 0.
      covered += plan.find("COVERING INDEX idx_sales_ok_at") != std::string::npos;
    }
    EXPECT_EQ(covered, 1);
  }
}

TEST_F(Report, MonthOnItsFirstDayAndThePreviousDay) {
  // "month" runs from the 1st up to and including today, so on the 1st it is a single day. The
  // previous period has that same length: 28 February alone, not the whole of February. The 5.0 of
  // the 27th therefore stays out.
  set_time("2025-03-01 08:00:00");
  add_sale({.id = "m000000000000001", .at = "2025-02-27 23:59:59", .total = 5.0, .staff_id = owner_id});
  add_sale({.id = "m000000000000002", .at = "2025-02-28 12:00:00", .total = 7.0, .staff_id = owner_id});
  add_sale({.id = "m000000000000003", .at = "2025-03-01 07:30:00", .total = 9.0, .staff_id = owner_id});
  Json r = report(R"({"a": "report", "p": "month"})", owner());
  EXPECT_EQ(r["from"], "2025-03-01 00:00:00");
  EXPECT_EQ(r["to"], "2025-03-02 00:00:00");
  EXPECT_EQ(section(r, "days"), R"([{"d": "2025-03-01", "t": 9.0}])");
  EXPECT_EQ(section(r, "prev"), R"({"n": 1, "t": 7.0})");
}

TEST_F(Report, PrevInJanuaryIsDecemberAndItsPreviousSpan) {
  // "prev" is the calendar month before the current one, here across the turn of the year.
  // December has 31 days, so the span before it is 31 days too and reaches back to 31 October, not
  // to 1 November.
  set_time("2025-01-15 12:00:00");
  auto sale = [&](const char* id, const char* at, double total) {
    add_sale({.id = id, .at = at, .total = total, .staff_id = owner_id});
  };
  sale("j000000000000001", "2024-10-30 23:59:59", 100.0);  // before the span before December
  sale("j000000000000002", "2024-10-31 00:00:00", 1.0);    // 31 days before December: in "prev"
  sale("j000000000000003", "2024-11-30 23:59:59", 2.0);
  sale("j000000000000004", "2024-12-01 00:00:00", 4.0);
  sale("j000000000000005", "2024-12-31 23:59:59", 8.0);
  sale("j000000000000006", "2025-01-01 00:00:00", 200.0);  // this month: not in the report
  Json r = report(R"({"a": "report", "p": "prev"})", owner());
  EXPECT_EQ(r["p"], "prev");
  EXPECT_EQ(r["from"], "2024-12-01 00:00:00");
  EXPECT_EQ(r["to"], "2025-01-01 00:00:00");
  // Index 0 is 1 December and index 30 is the 31st. The two sales on these edges give the total of
  // 4.0 + 8.0 = 12.0; those of 30 November and 1 January must not be in it.
  ASSERT_EQ(r["days"].size(), 31u);
  EXPECT_EQ(json_text(r["days"][0]), R"({"d": "2024-12-01", "t": 4.0})");
  EXPECT_EQ(json_text(r["days"][30]), R"({"d": "2024-12-31", "t": 8.0})");
  EXPECT_EQ(r["tot"]["total"], 12.0);
  EXPECT_EQ(section(r, "prev"), R"({"n": 2, "t": 3.0})");
}

TEST_F(Report, LongRangeIsCutTo366Days) {
  add_sale({.id = "y000000000000001", .at = "2023-01-01 00:00:00", .total = 1.0, .staff_id = owner_id});
  add_sale({.id = "y000000000000002", .at = "2024-01-01 23:59:59", .total = 2.0, .staff_id = owner_id});
  add_sale({.id = "y000000000000003", .at = "2024-01-02 00:00:00", .total = 4.0, .staff_id = owner_id});
  add_sale({.id = "y000000000000004", .at = "2024-12-30 10:00:00", .total = 8.0, .staff_id = owner_id});
  add_sale({.id = "y000000000000005", .at = "2022-12-31 10:00:00", .total = 16.0, .staff_id = owner_id});
  // The ends are given the wrong way round and are swapped before the cut. The cut keeps the
  // earlier end: 2023 has 365 days, so 366 days from 1 January 2023 end with 1 January 2024, and
  // "to" is the midnight after it. The sales of 2 January and 30 December 2024 fall out.
  Json r = report(R"({"a": "report", "p": "range", "from": "2024-12-31", "to": "2023-01-01"})", owner());
  EXPECT_EQ(r["p"], "range");
  EXPECT_EQ(r["from"], "2023-01-01 00:00:00");
  EXPECT_EQ(r["to"], "2024-01-02 00:00:00");
  ASSERT_EQ(r["days"].size(), 366u);
  EXPECT_EQ(json_text(r["days"][0]), R"({"d": "2023-01-01", "t": 1.0})");
  EXPECT_EQ(json_text(r["days"][365]), R"({"d": "2024-01-01", "t": 2.0})");
  EXPECT_EQ(r["tot"]["n"], 2);
  // The 366 days before it reach back to 2021-12-31.
  EXPECT_EQ(section(r, "prev"), R"({"n": 1, "t": 16.0})");
}

TEST_F(Report, UnreadableRangeIsToday) {
  add_sale({.id = "u000000000000001", .at = "2023-02-28 10:00:00", .total = 1.0, .staff_id = owner_id});
  add_sale({.id = "u000000000000002", .at = "2025-03-10 10:00:00", .total = 2.0, .staff_id = owner_id});
  // 2023 was no leap year, so 29 February does not exist. The date is not moved to a neighbouring
  // day, and the readable "to" is not used either: the whole range is dropped and "p" answers
  // "today".
  Json r = report(R"({"a": "report", "p": "range", "from": "2023-02-29", "to": "2023-03-01"})", owner());
  EXPECT_EQ(r["p"], "today");
  EXPECT_EQ(section(r, "days"), R"([{"d": "2025-03-10", "t": 2.0}])");
}

TEST_F(Report, AmountsArePlainlyRoundedAndProfitMayBeNegative) {
  // Stored amounts are shown as they are in "list" and rounded everywhere else, the
  // exact binary value deciding: 2.675 is just below 2.675 and gives 2.67.
  add_sale({.id = "n000000000000001", .at = "2025-03-10 10:00:00", .total = 2.675, .staff_id = owner_id,
            .staff_name = "Aysel", .cost = 7.125, .lines = {{std::nullopt, "Çay", 1.0005, 2.675, 2.675}}});
  // The cost of 7.125 is exact in binary, a true tie between 7.12 and 7.13, and it goes to the
  // even digit: 7.12.
  Json r = report(R"({"a": "report"})", owner());
  EXPECT_EQ(section(r, "tot"),
            R"({"n": 1, "total": 2.67, "cash": 2.67, "card": 0, "cost": 7.12, "disc": 0.0, "profit": -4.45, )"
            R"("avg": 2.67, "voids": {"n": 0, "t": 0}})");
  // The quantity keeps its four decimals where the sum beside it is rounded to two.
  EXPECT_EQ(section(r, "top"), R"([{"name": "Çay", "q": 1.0005, "t": 2.67}])");
  EXPECT_EQ(r["list"][0]["total"], 2.675);
  EXPECT_EQ(section(r["list"][0], "items"), R"([{"n": "Çay", "q": 1.0005, "pr": 2.675, "t": 2.675}])");
}

TEST_F(Report, AverageRestsOnTheRoundedTotal) {
  // 2 × 1.4948 = 2.9896, shown as 2.99; the average of that is 1.495, shown as 1.5 (the
  // unrounded average 1.4948 would show as 1.49).
  add_sale({.id = "g000000000000001", .at = "2025-03-10 10:00:00", .total = 1.4948, .staff_id = owner_id});
  add_sale({.id = "g000000000000002", .at = "2025-03-10 11:00:00", .total = 1.4948, .staff_id = owner_id});
  Json tot = report(R"({"a": "report"})", owner())["tot"];
  EXPECT_EQ(tot["total"], 2.99);
  EXPECT_EQ(tot["avg"], 1.5);
}

TEST_F(Report, SectionsAreBounded) {
  // 20 items in 10 categories over 160 sales: 15 items, 8 categories and the 150 newest
  // sales are given, the highest sums first.
  for (int k = 0; k < 10; ++k) add_product(k + 1, "P" + std::to_string(k), "C" + std::to_string(k));
  // Each of the 20 items is sold in 8 of the 160 sales, at item number + 1. Items ten apart share
  // a product and so a category. A sale goes out every minute from 08:00 to 10:39, so a higher k
  // is a newer sale.
  for (int k = 0; k < 160; ++k) {
    char id[17], at[20];
    // One letter and 15 digits make 16 characters, and the time below has 19; each buffer has one
    // more for the closing null.
    std::snprintf(id, sizeof id, "b%015d", k);
    std::snprintf(at, sizeof at, "2025-03-10 %02d:%02d:00", k / 60 + 8, k % 60);
    int item = k % 20;
    double line = item + 1;
    add_sale({.id = id, .at = at, .total = line, .staff_id = owner_id, .no = k,
              .lines = {{item % 10 + 1, "I" + std::to_string(item), 1, line, line}}});
  }
  Json r = report(R"({"a": "report"})", owner());
  ASSERT_EQ(r["top"].size(), 15u);
  // I19 costs 20, and 8 × 20 = 160. The fifteenth entry is I5 with 8 × 6 = 48; I4 and below are
  // cut off.
  EXPECT_EQ(json_text(r["top"][0]), R"({"name": "I19", "q": 8.0, "t": 160.0})");
  EXPECT_EQ(json_text(r["top"][14]), R"({"name": "I5", "q": 8.0, "t": 48.0})");
  ASSERT_EQ(r["cats"].size(), 8u);
  // C9 holds items 9 and 19: 8 × 10 + 8 × 20.
  EXPECT_EQ(json_text(r["cats"][0]), R"({"c": "C9", "t": 240.0})");
  // C2 holds items 2 and 12: 8 × 3 + 8 × 13 = 128. C1 and C0 are the two left out.
  EXPECT_EQ(json_text(r["cats"][7]), R"({"c": "C2", "t": 128.0})");
  ASSERT_EQ(r["list"].size(), 150u);
  EXPECT_EQ(r["list"][0]["id"], "b000000000000159");
  EXPECT_EQ(r["list"][149]["id"], "b000000000000010");
  // Line and sale totals are equal by construction, so a line attached to the wrong sale would
  // show wherever their items differ.
  for (const Json& sale : r["list"]) {
    ASSERT_EQ(sale["items"].size(), 1u) << sale.dump();
    EXPECT_EQ(sale["items"][0]["t"], sale["total"]) << sale.dump();
  }
  // The limits cut what is shown, not what is summed: the ten sales missing from "list" still
  // count.
  EXPECT_EQ(r["tot"]["n"], 160);
}

TEST_F(Report, SaleWithoutLinesIsListedWithNone) {
  // The total comes from the sale's own row, so it counts although there is no line to add up.
  // "items" is then an empty list, not a missing member.
  add_sale({.id = "e000000000000001", .at = "2025-03-10 10:00:00", .total = 3.0, .staff_id = owner_id});
  Json r = report(R"({"a": "report"})", owner());
  EXPECT_EQ(section(r["list"][0], "items"), "[]");
  EXPECT_EQ(section(r, "top"), "[]");
  EXPECT_EQ(r["tot"]["total"], 3.0);
}

TEST_F(Report, CategoryIsTheProductsCurrentOneAndTopKeepsTheStoredName) {
  add_product(1, "Dönər", "Yemək");
  add_sale({.id = "c000000000000001", .at = "2025-03-10 10:00:00", .total = 4.5, .staff_id = owner_id,
            .lines = {{1, "Dönər kiçik", 1, 4.5, 4.5}}});
  // Name and category are both changed after the sale. The category is read through the product at
  // the time of the report, while "top" uses the name kept in the line.
  store().q("UPDATE products SET name = 'Dönər böyük', category = 'Fast food' WHERE id = 1");
  Json r = report(R"({"a": "report"})", owner());
  EXPECT_EQ(section(r, "cats"), R"([{"c": "Fast food", "t": 4.5}])");
  EXPECT_EQ(section(r, "top"), R"([{"name": "Dönər kiçik", "q": 1.0, "t": 4.5}])");
}

// A product numbered 0 is a product like any other; a line without one is "Digər".
TEST_F(Report, ProductNumberedZeroHasItsCategory) {
  add_product(0, "Su", "İçki");
  add_sale({.id = "c000000000000001", .at = "2025-03-10 10:00:00", .total = 1.5, .staff_id = owner_id,
            .lines = {{0, "Su", 1, 1, 1}, {std::nullopt, "Sous", 1, 0.5, 0.5}}});
  Json r = report(R"({"a": "report"})", owner());
  EXPECT_EQ(section(r, "cats"), R"([{"c": "İçki", "t": 1.0}, {"c": "Digər", "t": 0.5}])");
}

// The lines are read in the order they were stored, not sale by sale: whatever was
// stored between the day's sales, and however far from the others a sale was stored,
// exactly the lines of the day's "ok" sales are summed.
TEST_F(Report, LinesCountHoweverTheSalesWereStored) {
  add_product(1, "Çay", "İçki");
  const auto O = owner_id, C = cashier_id;
  add_sale({.id = "w000000000000001", .at = "2025-03-10 10:00:00", .total = 1, .staff_id = O,
            .lines = {{1, "Çay", 1, 1, 1}}});
  // Stored in between: a sale of yesterday uploaded late, a voided sale, the cashier's.
  add_sale({.id = "w000000000000002", .at = "2025-03-09 23:50:00", .total = 5, .staff_id = O,
            .lines = {{1, "Çay", 5, 1, 5}}});
  add_sale({.id = "w000000000000003", .at = "2025-03-10 08:00:00", .total = 2, .staff_id = O,
            .lines = {{1, "Çay", 2, 1, 2}, {std::nullopt, "Simit", 1, 0.5, 0.5}}});
  add_sale({.id = "w000000000000004", .at = "2025-03-10 09:00:00", .total = 7, .staff_id = O, .status = "void",
            .lines = {{1, "Çay", 7, 1, 7}}});
  add_sale({.id = "w000000000000005", .at = "2025-03-10 09:30:00", .total = 4, .staff_id = C,
            .lines = {{1, "Çay", 4, 1, 4}}});
  add_sale({.id = "w000000000000006", .at = "2025-03-10 11:00:00", .total = 3, .staff_id = O});  // no lines
  // A sale stored far from the others, its lines after all of them.
  store().q("INSERT INTO sales(rowid, id, staff_id, method, subtotal, total, created_at, received_at) "
            "VALUES (900000, 'w000000000000007', ?, 'nagd', 8, 8, '2025-03-10 12:00:00', '2025-03-10 12:00:00')",
            {O});
  add_sale({.id = "w000000000000008", .at = "2025-03-11 00:00:00", .total = 9, .staff_id = O,
            .lines = {{1, "Çay", 9, 1, 9}}});
  // This line is stored after that of the next day's sale, so a line that must not count lies
  // between lines that must. Taking everything from the first to the last wanted line would add
  // the 9.
  store().q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES "
            "('w000000000000007', 1, 'Çay', 8, 1, 8)");

  // Çay is 1 + 2 + 4 + 8 = 15. The 5 of yesterday, the voided 7 and the 9 of tomorrow would each
  // change that sum. The cashier's part of it is the 4.
  Json r = report(R"({"a": "report"})", owner());
  EXPECT_EQ(section(r, "top"), R"([{"name": "Çay", "q": 15.0, "t": 15.0}, {"name": "Simit", "q": 1.0, "t": 0.5}])");
  EXPECT_EQ(section(r, "cats"), R"([{"c": "İçki", "t": 15.0}, {"c": "Digər", "t": 0.5}])");
  r = report(R"({"a": "report"})", cashier());
  EXPECT_EQ(section(r, "top"), R"([{"name": "Çay", "q": 4.0, "t": 4.0}])");
}

// The lines are summed sale by sale in report order, each sale's in the order they were
// stored, however the sales and their lines were stored: the quantities below give a
// different sum in any other order.
TEST_F(Report, LinesAreSummedInReportOrderHoweverTheyWereStored) {
  add_product(1, "Çay", "İçki");
  // One step of storing: an entry with a time creates the sale, an entry with null adds a line to
  // a sale created earlier. The order in the list is the order of storing, so a sale must come
  // before its lines.
  struct Stored {
    char sale;
    const char* at;  // a new sale at this time; null: one line of it
    double qty = 0;
    const char* name = "Çay";  // the product's, or that of a line without a product
  };
  // 0.1 + 0.2 + 0.6 gives 0.9 in doubles, while 0.1 + 0.6 + 0.2 gives 0.8999999999999999. The
  // quantity shows this difference; the sum beside it is rounded to 0.9 either way.
  const struct {
    const char* name;
    std::vector<Stored> stored;
  } cases[] = {
      {"in time order",
       {{'a', "10:00:00"}, {'a', nullptr, 0.1}, {'a', nullptr, 0.2}, {'b', "11:00:00"}, {'b', nullptr, 0.6},
        {'c', "12:00:00"}, {'c', nullptr, 1, "Su"}}},
      {"a line stored after the next sale's",
       {{'a', "10:00:00"}, {'a', nullptr, 0.1}, {'b', "11:00:00"}, {'b', nullptr, 0.6}, {'a', nullptr, 0.2},
        {'c', "12:00:00"}, {'c', nullptr, 1, "Su"}}},
      {"the sales stored out of time order",
       {{'b', "11:00:00"}, {'b', nullptr, 0.6}, {'a', "10:00:00"}, {'a', nullptr, 0.1}, {'a', nullptr, 0.2},
        {'c', "12:00:00"}, {'c', nullptr, 1, "Su"}}},
  };
  int day = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a day of its own, so sales of earlier cases stay in the Store but outside
    // the period asked. The fixed "0" in the date allows for nine cases at most.
    const std::string date = "2025-02-0" + std::to_string(day);
    auto id = [&](char sale) { return "o" + std::to_string(day) + std::string(14, sale); };
    for (const Stored& s : c.stored) {
      // A line named anything but "Çay" is stored with a null product, so "Su" belongs to no
      // product here.
      if (s.at)
        add_sale({.id = id(s.sale), .at = date + " " + s.at, .total = 1, .staff_id = owner_id});
      else
        store().q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?, ?, ?, ?, 1, ?)",
                  {id(s.sale), s.name == std::string("Çay") ? Arg(1) : Arg(nullptr), s.name, s.qty, s.qty});
    }
    Json r = report(R"({"a": "report", "p": "range", "from": ")" + date + R"(", "to": ")" + date + R"("})", owner());
    EXPECT_EQ(section(r, "top"), R"([{"name": "Su", "q": 1.0, "t": 1.0}, {"name": "Çay", "q": 0.9, "t": 0.9}])");
    ++day;
  }
}

TEST_F(Report, StaffSharingANameShareAnEntry) {
  // Entries are formed by the stored name, not by staff id. Owner and cashier, both "Murad", are
  // merged into 1.0 + 2.0 = 3.0, while the cashier's sale under "Murad M." stands apart, first
  // because 4.0 is more.
  add_sale({.id = "d000000000000001", .at = "2025-03-10 10:00:00", .total = 1.0, .staff_id = owner_id,
            .staff_name = "Murad"});
  add_sale({.id = "d000000000000002", .at = "2025-03-10 11:00:00", .total = 2.0, .staff_id = cashier_id,
            .staff_name = "Murad"});
  add_sale({.id = "d000000000000003", .at = "2025-03-10 12:00:00", .total = 4.0, .staff_id = cashier_id,
            .staff_name = "Murad M."});
  EXPECT_EQ(section(report(R"({"a": "report"})", owner()), "staff"),
            R"([{"name": "Murad M.", "n": 1, "t": 4.0}, {"name": "Murad", "n": 2, "t": 3.0}])");
}

// A stored time without an hour of the day is a broken record: the report fails as an
// unexpected failure instead of hiding the sale or counting it at a wrong hour.
TEST_F(Report, SaleTimeWithoutAnHourFails) {
  // Three ways for the hour to be unreadable: no digits, a number beyond 23, and a digit followed
  // by a letter.
  for (const char* at : {"2025-03-10 xx:00:00", "2025-03-10 24:00:00", "2025-03-10 9x:00:00"}) {
    SCOPED_TRACE(at);
    reopen();
    // The sale of the round before must go: its broken time would make the report fail by itself,
    // and this round's value would not be tested.
    store().q("DELETE FROM sales");
    add_sale({.id = "h000000000000001", .at = at, .total = 1.0, .staff_id = owner_id});
    try {
      // The failure is expected to leave the call as an exception, so `call` is used directly.
      // Getting past it fails the test, and so does an ApiError, which stands for a refusal with a
      // reply of its own. ApiError is caught first so that the general handler doesn't take it for
      // the expected failure.
      call(R"({"a": "report"})", owner());
      ADD_FAILURE() << "no failure";
    } catch (const ApiError& e) {
      ADD_FAILURE() << "a refusal: " << e.what();
    } catch (const std::exception& e) {
      EXPECT_EQ(failure_type_name(e), "ValueError");
    }
  }
  // An hour written with one digit and a blank is still read.
  store().q("DELETE FROM sales");
  add_sale({.id = "h000000000000002", .at = "2025-03-10 9 :00:00", .total = 1.0, .staff_id = owner_id});
  EXPECT_EQ(report(R"({"a": "report"})", owner())["hours"][9], 1.0);
}

TEST_F(Report, NeedsASessionAndAStaffPin) {
  add_day_of_sales();
  // The checks go from nothing to almost enough. Without a session the answer is 401 with
  // "relogin"; with a session but no staff PIN it is 403 with "repin", so the till can tell which
  // of the two to ask for.
  auto [code, r] = call(R"({"a": "report"})", Headers{});
  EXPECT_EQ(code, 401);
  EXPECT_EQ(json_text(r), R"({"ok": false, "error": "Giriş lazımdır", "relogin": true})");
  std::tie(code, r) = call(R"({"a": "report"})", device());
  EXPECT_EQ(code, 403);
  EXPECT_EQ(json_text(r), R"({"ok": false, "error": "PIN təsdiqlənmədi — yenidən daxil olun", "repin": true})");
  // The cashier's valid headers with one value changed, so the PIN alone is the reason for the
  // refusal.
  Headers wrong = cashier();
  wrong["x-pin"] = "9999";
  std::tie(code, r) = call(R"({"a": "report"})", wrong);
  EXPECT_EQ(code, 403);
  // Done last because from here on the cashier is refused even with the right PIN.
  store().q("UPDATE staff SET active = 0 WHERE id = ?", {cashier_id});
  std::tie(code, r) = call(R"({"a": "report"})", cashier());
  EXPECT_EQ(code, 403);
}

}  // namespace
}  // namespace tovra::testing
