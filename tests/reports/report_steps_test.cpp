// The "report" action reads in steps, letting the Store lock go between them: the reply
// is the one a single read gives, whatever the steps' size and whatever the tills write
// meanwhile.
#include <functional>
#include <map>
#include <thread>

#include "common/json_text.h"
#include "tests/reports/report_fixture.h"

namespace tovra::testing {
namespace {

constexpr const char* WEEK = R"({"a": "report", "p": "7d"})";

class ReportSteps : public ReportTest {
 protected:
  // Ten days of sales: several in one second, voids, lines with and without products,
  // the cashier's among the owner's; the week before for the previous period.
  void add_days_of_sales() {
    add_product(1, "Dönər", "Yemək");
    add_product(2, "Ayran", "İçki");
    add_product(3, "Su", "");
    int n = 0;
    for (int day = 1; day <= 10; ++day) {
      const std::string date = "2025-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
      for (const char* time : {"09:00:00", "12:30:00", "12:30:00", "12:30:00", "18:45:10"}) {
        ++n;
        const bool cashier = n % 3 == 0;
        char id[17];
        std::snprintf(id, sizeof id, "s%015d", n);
        add_sale({.id = id, .at = date + " " + time, .total = 1.25 * n, .method = n % 2 ? "nagd" : "kart",
                  .staff_id = cashier ? cashier_id : owner_id, .staff_name = cashier ? "Murad" : "Aysel",
                  .status = n % 7 == 0 ? "void" : "ok", .cost = 0.5 * n, .courier = n % 4 ? "" : "Elvin",
                  .no = n,
                  .lines = {{1, "Dönər", 1, 1.0 * n, 1.0 * n},
                            {n % 2 ? std::optional<std::int64_t>(2) : std::nullopt, "Ayran", 2, 0.125, 0.25}}});
      }
    }
  }

  // One day whose sales were stored neither in time order nor together: three of the
  // same second stored among others, one stored far after all of them, sales of other
  // days in between. The amounts are such that the unrounded sums tell the order they
  // were added in: 0.2 + 0.3 + 0.4 is 0.9 only in time order, 0.8999999999999999 in
  // stored order, 0.9000000000000001 with the sales of one second the other way round.
  void add_sales_stored_apart() {
    add_product(1, "Çay", "İçki");
    add_product(2, "Ayran", "İçki");
    const auto O = owner_id, C = cashier_id;
    add_sale({.id = "p000000000000001", .at = "2025-03-10 11:00:00", .total = 0.9, .staff_id = O, .staff_name = "Anar",
              .no = 1, .lines = {{2, "Ayran", 1, 1.5, 1.5}}});
    add_sale({.id = "z000000000000002", .at = "2025-03-10 10:00:00", .total = 0.3, .staff_id = C, .staff_name = "Zaur",
              .courier = "Elvin", .no = 2, .lines = {{1, "Çay", 0.3, 1, 0.3}}});
    add_sale({.id = "y000000000000003", .at = "2025-03-09 10:00:00", .total = 5, .staff_id = C, .staff_name = "Zaur",
              .no = 3, .lines = {{1, "Çay", 5, 1, 5}}});
    add_sale({.id = "v000000000000004", .at = "2025-03-10 10:00:00", .total = 0.8999999999999999, .staff_id = O,
              .staff_name = "Vüsal", .courier = "Ağa", .no = 4});
    add_sale({.id = "z000000000000005", .at = "2025-03-10 10:00:00", .total = 0.4, .staff_id = C, .staff_name = "Zaur",
              .courier = "Elvin", .no = 5, .lines = {{1, "Çay", 0.4, 1, 0.4}}});
    add_sale({.id = "t000000000000006", .at = "2025-03-11 00:00:00", .total = 9, .staff_id = C, .staff_name = "Zaur",
              .no = 6, .lines = {{1, "Çay", 9, 1, 9}}});
    add_sale({.id = "x000000000000007", .at = "2025-03-10 10:30:00", .total = 7, .staff_id = C, .staff_name = "Zaur",
              .status = "void", .no = 7, .lines = {{1, "Çay", 7, 1, 7}}});
    add_sale({.id = "z000000000000008", .at = "2025-03-10 09:00:00", .total = 0.2, .staff_id = C, .staff_name = "Zaur",
              .courier = "Elvin", .no = 8, .lines = {{1, "Çay", 0.2, 1, 0.2}}});
    add_sale({.id = "y000000000000009", .at = "2025-03-09 22:00:00", .total = 1, .staff_id = C, .staff_name = "Zaur",
              .no = 9});
    // Stored long after the others: the day's first sale and one of the day before.
    store().q("UPDATE sales SET rowid = 900000 WHERE id = 'z000000000000008'");
    store().q("UPDATE sales SET rowid = 950000 WHERE id = 'y000000000000009'");
  }

  // Reopens the Store with steps of `sales` sales and `lines` line ids, and `between`
  // called between steps.
  void steps_of(std::int64_t sales, std::int64_t lines, std::function<void()> between = {}) {
    StoreDeps deps;
    deps.report_sales_per_step = sales;
    deps.report_lines_per_step = lines;
    deps.between_report_steps = std::move(between);
    reopen(std::move(deps));
  }

  std::string report(const char* request, const Headers& h) {
    auto [code, r] = call(request, h);
    EXPECT_EQ(code, 200) << r.dump();
    return json_text(r);
  }

  // The reply with the default steps and no hook.
  std::string plain_report(const char* request, const Headers& h) {
    reopen();
    return report(request, h);
  }

  std::int64_t change_count() { return store().one("SELECT n FROM report_changes").get<std::int64_t>(); }
};

TEST_F(ReportSteps, StepsOfAnySizeGiveTheSameReply) {
  add_days_of_sales();
  set_time("2025-03-10 20:00:00");
  const char* const requests[] = {WEEK, R"({"a": "report", "p": "range", "from": "2025-03-03", "to": "2025-03-09"})"};
  struct Size {
    std::int64_t sales, lines;
  };
  for (const char* request : requests)
    for (bool own : {false, true}) {
      const Headers h = own ? cashier() : owner();
      const std::string expected = plain_report(request, h);
      ASSERT_NE(expected.find("\"n\": "), std::string::npos);
      for (Size size : {Size{1, 1}, Size{2, 3}, Size{4, 2}, Size{7, 5}, Size{1000, 1000}}) {
        SCOPED_TRACE(std::string(request) + (own ? " cashier " : " owner ") + std::to_string(size.sales) + "/" +
                     std::to_string(size.lines));
        int between = 0;
        steps_of(size.sales, size.lines, [&] { ++between; });
        EXPECT_EQ(report(request, h), expected);
        if (size.sales == 1) {
          EXPECT_GT(between, 20);  // many steps were taken
        }
      }
    }
}

TEST_F(ReportSteps, SalesStoredApartAreSummedInTimeOrderWhateverTheSteps) {
  add_sales_stored_apart();
  set_time("2025-03-10 20:00:00");
  const char* const today = R"({"a": "report"})";
  struct Expected {
    bool own;
    const char* staff;
    const char* couriers;
    const char* top;
    const char* list;  // the ids, newest first
    const char* prev;
  };
  const Expected cases[] = {
      {false,
       R"([{"name": "Anar", "n": 1, "t": 0.9}, {"name": "Zaur", "n": 3, "t": 0.9}, )"
       R"({"name": "Vüsal", "n": 1, "t": 0.9}])",
       R"([{"name": "Elvin", "n": 3, "t": 0.9, "cash": 0.9}, {"name": "Ağa", "n": 1, "t": 0.9, "cash": 0.9}])",
       R"([{"name": "Ayran", "q": 1.0, "t": 1.5}, {"name": "Çay", "q": 0.9, "t": 0.9}])",
       "p000000000000001 x000000000000007 z000000000000005 v000000000000004 z000000000000002 z000000000000008",
       R"({"n": 2, "t": 6.0})"},
      {true, R"([{"name": "Zaur", "n": 3, "t": 0.9}])", R"([{"name": "Elvin", "n": 3, "t": 0.9, "cash": 0.9}])",
       R"([{"name": "Çay", "q": 0.9, "t": 0.9}])",
       "x000000000000007 z000000000000005 z000000000000002 z000000000000008", R"({"n": 2, "t": 6.0})"},
  };
  for (const Expected& c : cases) {
    SCOPED_TRACE(c.own ? "cashier" : "owner");
    const Headers h = c.own ? cashier() : owner();
    reopen();
    auto [code, r] = call(today, h);
    ASSERT_EQ(code, 200) << r.dump();
    EXPECT_EQ(json_text(r["staff"]), c.staff);
    EXPECT_EQ(json_text(r["couriers"]), c.couriers);
    EXPECT_EQ(json_text(r["top"]), c.top);
    std::string ids;
    for (const Json& sale : r["list"]) ids += (ids.empty() ? "" : " ") + sale["id"].get<std::string>();
    EXPECT_EQ(ids, c.list);
    EXPECT_EQ(json_text(r["prev"]), c.prev);

    const std::string expected = json_text(r);
    for (std::int64_t sales : {1, 2, 3, 5}) {
      SCOPED_TRACE(std::to_string(sales) + " sales a step");
      steps_of(sales, 2);
      EXPECT_EQ(report(today, h), expected);
    }
  }
}

// However the sales of a period were stored (in time order, the other way round,
// shuffled, some far after or far before the rest) and whatever the steps, the owner's
// and the cashier's replies are those of the sales stored in time order. The cashier's
// sales lie among the owner's; the amounts give other unrounded sums in the orders
// below than in time order, for the owner's and for the cashier's.
TEST_F(ReportSteps, TheReplyIsTheSameHoweverTheSalesWereStored) {
  struct Made {
    const char* at;
    double amount;
    bool cashier;
    const char* status = "ok";
  };
  const std::vector<Made> made = {
      {"2025-03-10 08:00:00", 0.2, false}, {"2025-03-10 09:00:00", 0.6, true},
      {"2025-03-10 10:00:00", 0.2, false}, {"2025-03-10 11:00:00", 0.1, true},
      {"2025-03-10 12:00:00", 0.2, false, "void"}, {"2025-03-10 13:00:00", 0.6, true},
      {"2025-03-10 14:00:00", 0.6, false}, {"2025-03-10 15:00:00", 0.2, true},
      {"2025-03-09 16:00:00", 2.5, true},   // the day before: the previous period
      {"2025-03-11 00:00:00", 9.0, false},  // the next day: in no period asked
  };
  struct Stored {
    const char* name;
    std::vector<int> order;  // of `made`
    std::vector<int> far_after, far_before;
  };
  const Stored stored[] = {
      {"in time order", {8, 0, 1, 2, 3, 4, 5, 6, 7, 9}, {}, {}},
      {"the other way round", {9, 7, 6, 5, 4, 3, 2, 1, 0, 8}, {}, {}},
      {"shuffled", {3, 0, 9, 6, 1, 7, 8, 2, 5, 4}, {}, {}},
      {"some far after the rest", {8, 0, 1, 2, 3, 4, 5, 6, 7, 9}, {0, 3, 8}, {}},
      {"some far before the rest", {8, 0, 1, 2, 3, 4, 5, 6, 7, 9}, {}, {7, 4, 1}},
      {"far both ways, the rest shuffled", {3, 0, 9, 6, 1, 7, 8, 2, 5, 4}, {2, 5}, {6, 0}},
  };
  auto store_sales = [&](const Stored& st) {
    store().q("DELETE FROM sale_items");
    store().q("DELETE FROM sales");
    for (int k : st.order) {
      const Made& m = made[static_cast<size_t>(k)];
      char id[17];
      std::snprintf(id, sizeof id, "h%015d", k);
      add_sale({.id = id, .at = m.at, .total = m.amount, .staff_id = m.cashier ? cashier_id : owner_id,
                .staff_name = m.cashier ? "Murad" : "Aysel", .status = m.status, .no = k + 1,
                .lines = {{1, "Çay", m.amount, 1, m.amount}}});
    }
    // Far from the rest: row ids beyond the gap that keeps a sale out of the stretch.
    int far = 0;
    for (int k : st.far_after)
      store().q("UPDATE sales SET rowid = ? WHERE no = ?", {100000 + 50000 * ++far, k + 1});
    for (int k : st.far_before)
      store().q("UPDATE sales SET rowid = ? WHERE no = ?", {-100000 - 50000 * ++far, k + 1});
  };
  const char* const requests[] = {R"({"a": "report"})", WEEK};
  struct Size {
    std::int64_t sales, lines;
  };
  add_product(1, "Çay", "İçki");
  set_time("2025-03-10 20:00:00");
  std::map<std::string, std::string> expected;  // by request and member
  for (const Stored& st : stored) {
    SCOPED_TRACE(st.name);
    for (const char* request : requests)
      for (bool own : {false, true}) {
        SCOPED_TRACE(std::string(request) + (own ? " cashier" : " owner"));
        const Headers h = own ? cashier() : owner();
        store_sales(st);
        const std::string key = std::string(request) + (own ? "c" : "o");
        if (!expected.count(key)) {
          expected[key] = plain_report(request, h);
          if (request == WEEK) continue;
          // Today's sums in time order, as the reply gives them.
          double q = 0;
          for (const Made& m : made)
            if (std::string(m.at).substr(0, 10) == "2025-03-10" && m.status == std::string("ok") &&
                (!own || m.cashier))
              q += m.amount;
          EXPECT_NE(expected[key].find("\"q\": " + json_text(Json(q))), std::string::npos) << expected[key];
          continue;
        }
        EXPECT_EQ(plain_report(request, h), expected[key]);
        for (Size size : {Size{1, 1}, Size{2, 3}, Size{3, 1}}) {
          SCOPED_TRACE(std::to_string(size.sales) + "/" + std::to_string(size.lines));
          steps_of(size.sales, size.lines);
          EXPECT_EQ(report(request, h), expected[key]);
        }
      }
  }
}

// A sale voided between two steps of the time pass or of the rows read in stored order
// makes the report start again: the reply is the one of the voided state.
TEST_F(ReportSteps, AVoidBetweenStepsOfSalesStoredApartGivesTheVoidedReply) {
  add_sales_stored_apart();
  set_time("2025-03-10 20:00:00");
  const char* const today = R"({"a": "report"})";
  const char* const sale = "z000000000000005";
  for (bool own : {false, true}) {
    const Headers h = own ? cashier() : owner();
    store().q("UPDATE sales SET status = 'void' WHERE id = ?", {sale});
    const std::string voided = plain_report(today, h);
    store().q("UPDATE sales SET status = 'ok' WHERE id = ?", {sale});
    int steps = 0;
    steps_of(1, 1, [&] { ++steps; });
    ASSERT_NE(report(today, h), voided);
    ASSERT_GT(steps, 8);
    for (int at = 1; at <= steps; ++at) {
      SCOPED_TRACE(std::string(own ? "cashier" : "owner") + ", void before step " + std::to_string(at));
      int seen = 0;
      steps_of(1, 1, [&] {
        if (++seen == at) store().q("UPDATE sales SET status = 'void' WHERE id = ?", {sale});
      });
      EXPECT_EQ(report(today, h), voided);
      store().q("UPDATE sales SET status = 'ok' WHERE id = ?", {sale});
    }
  }
}

// A line stored after the next sale's comes out of report order when the lines are
// read: they are read again and summed in report order, in steps of any size. 0.1 + 0.2
// + 0.6 is 0.9 only in that order.
TEST_F(ReportSteps, ALineStoredLateIsSummedInReportOrderWhateverTheSteps) {
  add_product(1, "Çay", "İçki");
  auto line = [&](const char* sale, double qty) {
    store().q("INSERT INTO sale_items(sale_id, product_id, name, qty, price, total) VALUES (?, 1, 'Çay', ?, 1, ?)",
              {sale, qty, qty});
  };
  add_sale({.id = "a000000000000001", .at = "2025-03-10 10:00:00", .total = 1, .staff_id = owner_id});
  line("a000000000000001", 0.1);
  add_sale({.id = "b000000000000002", .at = "2025-03-10 11:00:00", .total = 1, .staff_id = owner_id});
  line("b000000000000002", 0.6);
  line("a000000000000001", 0.2);
  add_sale({.id = "c000000000000003", .at = "2025-03-10 12:00:00", .total = 1, .staff_id = owner_id,
            .lines = {{std::nullopt, "Su", 1, 1, 1}}});
  set_time("2025-03-10 20:00:00");
  const char* const today = R"({"a": "report"})";
  const std::string expected = plain_report(today, owner());
  EXPECT_NE(expected.find(R"("top": [{"name": "Su", "q": 1.0, "t": 1.0}, {"name": "Çay", "q": 0.9, "t": 0.9}])"),
            std::string::npos)
      << expected;
  for (std::int64_t lines : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(lines) + " lines a step");
    steps_of(1, lines);
    EXPECT_EQ(report(today, owner()), expected);
  }
}

TEST_F(ReportSteps, TheChangeCountMovesOnlyForWhatReportsRead) {
  add_days_of_sales();
  struct Case {
    const char* sql;
    bool moves;
  };
  const Case cases[] = {
      {"UPDATE sales SET status = 'void' WHERE id = 's000000000000001'", true},
      {"UPDATE sales SET total = 2 WHERE id = 's000000000000001'", true},
      {"UPDATE sales SET created_at = '2025-03-02 10:00:00' WHERE id = 's000000000000002'", true},
      {"DELETE FROM sales WHERE id = 's000000000000003'", true},
      {"UPDATE sale_items SET qty = 3 WHERE id = 1", true},
      {"DELETE FROM sale_items WHERE id = 2", true},
      {"UPDATE products SET category = 'Şirniyyat' WHERE id = 1", true},
      {"INSERT INTO products(id, name, updated_at) VALUES (9, 'Çay', '')", true},
      {"DELETE FROM products WHERE id = 3", true},
      // Columns a report never reads, and new sales, which it leaves out by row id.
      {"UPDATE sales SET kitchen = 1, kitchen_at = '2025-03-10 10:00:00', kitchen_st = 'x' WHERE id = 's000000000000005'", false},
      {"UPDATE sales SET pushed = 1", false},
      {"UPDATE sales SET z_id = 1", false},
      {"UPDATE products SET stock = stock - 1, soldout = 1, name = 'Dönər 2' WHERE id = 1", false},
      {"UPDATE sale_items SET cost = 1 WHERE id = 4", false},
      {"INSERT INTO sales(id, method, subtotal, total, created_at, received_at) VALUES ('n1', 'nagd', 1, 1, "
       "'2025-03-10 10:00:00', '2025-03-10 10:00:00')",
       false},
      {"INSERT INTO sale_items(sale_id, name, qty, price, total) VALUES ('n1', 'Su', 1, 1, 1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::int64_t before = change_count();
    store().q(c.sql);
    EXPECT_EQ(change_count() != before, c.moves);
  }
}

// A change made between two steps of a report, and the state the reply must be the one of.
struct Interleaved {
  const char* name;
  std::function<void(Store&)> change, undo;
  bool reply_of_after;  // else the state before
};

TEST_F(ReportSteps, AChangeBetweenStepsGivesTheReplyOfOneStateNeverAMix) {
  add_days_of_sales();
  set_time("2025-03-10 20:00:00");
  const Interleaved cases[] = {
      {"void",
       [](Store& st) { st.q("UPDATE sales SET status = 'void' WHERE id = 's000000000000002'"); },
       [](Store& st) { st.q("UPDATE sales SET status = 'ok' WHERE id = 's000000000000002'"); }, true},
      {"product's category",
       [](Store& st) { st.q("UPDATE products SET category = 'Şirniyyat' WHERE id = 1"); },
       [](Store& st) { st.q("UPDATE products SET category = 'Yemək' WHERE id = 1"); }, true},
      {"new sale in the period",
       [](Store& st) {
         seed::add_sale(st, {.id = "n000000000000001", .at = "2025-03-09 12:30:00", .total = 99.0, .staff_name = "Aysel",
                             .no = 99, .lines = {{1, "Dönər", 9, 11, 99.0}}});
       },
       [](Store& st) {
         st.q("DELETE FROM sale_items WHERE sale_id = 'n000000000000001'");
         st.q("DELETE FROM sales WHERE id = 'n000000000000001'");
       },
       false},
  };
  // Steps counted in a report with nothing changed.
  int steps = 0;
  steps_of(3, 4, [&] { ++steps; });
  const std::string unchanged = report(WEEK, owner());
  ASSERT_GT(steps, 10);

  for (const Interleaved& c : cases) {
    c.change(store());
    const std::string after = plain_report(WEEK, owner());
    c.undo(store());
    ASSERT_EQ(plain_report(WEEK, owner()), unchanged) << c.name;
    ASSERT_NE(after, unchanged) << c.name;
    for (int at : {1, steps / 2, steps}) {
      SCOPED_TRACE(std::string(c.name) + " before step " + std::to_string(at));
      int seen = 0;
      steps_of(3, 4, [&] {
        if (++seen == at) c.change(store());
      });
      EXPECT_EQ(report(WEEK, owner()), c.reply_of_after ? after : unchanged);
      // A change the report must see makes it read again; a new sale does not.
      EXPECT_EQ(seen > steps, c.reply_of_after);
      c.undo(store());
    }
  }
}

TEST_F(ReportSteps, AReportChangedAtEveryStepStillFinishes) {
  add_days_of_sales();
  set_time("2025-03-10 20:00:00");
  const std::string before = plain_report(WEEK, owner());
  int between = 0;
  steps_of(3, 4, [&] {
    ++between;
    store().q("UPDATE sales SET total = total + 1 WHERE id = 's000000000000002'");
  });
  const std::string got = report(WEEK, owner());
  // Two tries were cut short at their first step; the third read the whole in one hold.
  EXPECT_EQ(between, 2);
  EXPECT_NE(got, before);
  EXPECT_EQ(got, plain_report(WEEK, owner()));
}

TEST_F(ReportSteps, TheLockIsFreeBetweenSteps) {
  add_days_of_sales();
  set_time("2025-03-10 20:00:00");
  const std::string expected = plain_report(WEEK, owner());
  int between = 0, written = 0;
  steps_of(2, 3, [&] {
    ++between;
    // Another thread, as a till's request would: it gets the lock and writes.
    std::thread till([&] {
      if (!store().lock().try_lock()) return;
      store().q("UPDATE products SET stock = stock - 1 WHERE id = 2");
      store().q("INSERT INTO attempts(ip, kind, ts) VALUES ('10.0.0.9', 'pin', 1)");
      ++written;
      store().lock().unlock();
    });
    till.join();
  });
  EXPECT_EQ(report(WEEK, owner()), expected);
  EXPECT_GT(between, 10);
  EXPECT_EQ(written, between);
}

}  // namespace
}  // namespace tovra::testing
