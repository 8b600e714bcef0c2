// A report of a period that began before today keeps what it summed over the days
// before today, and the next report of that period reads only today's sales after
// them: its reply is the one a whole read gives, whatever changed between the two.
#include <functional>

#include "common/json_text.h"
#include "tests/reports/report_fixture.h"
#include "tests/support/statement_log.h"

namespace tovra::testing {
namespace {

constexpr const char* WEEK = R"({"a": "report", "p": "7d"})";
// The previous period's sum is read from this index only: a report that kept the days
// before today does not read it again.
constexpr const char* PREVIOUS_PERIOD_READ = "INDEXED BY idx_sales_ok_at";

class ReportKept : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    set_time("2025-03-10 15:00:00");
    add_product(1, "Çay", "İçki");
    add_product(2, "Su", "İçki");
    add_product(3, "Dönər", "Yemək");
    // The week before today, today, and the week before that (the previous period).
    // "Çay" and "Su" tie at 3.0 once today's "Su" is added; 0.1 + 0.2 + 0.6 is 0.9 only
    // in that order.
    sale("k01", "2025-02-28 12:00:00", 1.0, {{1, "Çay", 0.1, 1, 1.0}});
    sale("k02", "2025-03-04 09:00:00", 1.0, {{1, "Çay", 0.1, 1, 1.0}, {2, "Su", 1, 1, 1.0}});
    sale("k03", "2025-03-06 18:30:00", 2.0, {{1, "Çay", 0.2, 1, 1.0}, {3, "Dönər", 1, 1, 1.0}}, cashier_id);
    sale("k04", "2025-03-06 18:30:00", 1.0, {{2, "Su", 1, 1, 1.0}}, std::nullopt, "void");
    sale("k05", "2025-03-09 23:59:59", 1.0, {{1, "Çay", 0.6, 1, 1.0}}, cashier_id);
    sale("k06", "2025-03-10 00:00:00", 2.0, {{2, "Su", 1, 2, 2.0}});
    sale("k07", "2025-03-10 11:00:00", 3.0, {{3, "Dönər", 3, 1, 3.0}}, cashier_id);
  }

  void sale(const std::string& id, const std::string& at, double total, std::vector<seed::SaleLine> lines,
            std::optional<std::int64_t> staff = std::nullopt, const std::string& status = "ok") {
    add_sale({.id = id + std::string(16 - id.size(), '0'), .at = at, .total = total,
              .staff_id = staff.value_or(owner_id), .staff_name = staff == cashier_id ? "Murad" : "Aysel",
              .status = status, .courier = id == "k03" ? "Elvin" : "", .lines = std::move(lines)});
  }

  std::string report(const char* request, const Headers& h) {
    auto [code, r] = call(request, h);
    EXPECT_EQ(code, 200) << r.dump();
    return json_text(r);
  }
};

TEST_F(ReportKept, TheNextReportReadsOnlyTodayAndGivesTheWholeReadsReply) {
  for (bool own : {false, true}) {
    SCOPED_TRACE(own ? "cashier" : "owner");
    const Headers& h = own ? cashier() : owner();
    reopen();
    const std::string first = report(WEEK, h);
    if (!own) {
      // The owner's week has equal sums, whose order the kept part must not change.
      EXPECT_NE(first.find(R"({"name": "Çay", "q": 0.9, "t": 3.0})"), std::string::npos) << first;
      EXPECT_NE(first.find(R"({"name": "Su", "q": 2.0, "t": 3.0})"), std::string::npos) << first;
    }
    {
      StatementLog log(store());
      EXPECT_EQ(report(WEEK, h), first);
      EXPECT_EQ(log.count(PREVIOUS_PERIOD_READ), 0) << "the days before today were read again";
    }
    // A period of its own (the month), and one that is today alone, keep apart from it.
    const char* const month = R"({"a": "report", "p": "month"})";
    const char* const today = R"({"a": "report"})";
    const std::string m = report(month, h), t = report(today, h);
    EXPECT_EQ(report(WEEK, h), first);
    reopen();
    EXPECT_EQ(report(month, h), m);
    EXPECT_EQ(report(today, h), t);
  }
  EXPECT_NE(report(WEEK, owner()), report(WEEK, cashier()));
}

TEST_F(ReportKept, WhatChangedSinceGivesTheWholeReadsReply) {
  struct Case {
    const char* what;
    std::function<void()> change;
    bool read_again;  // the days before today are read again
  };
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a sale of today",
       [&] { sale("k20", "2025-03-10 14:00:00", 1.0, {{1, "Çay", 0.3, 1, 1.0}}); }, false},
      {"a sale of today voided", [&] { store().q("UPDATE sales SET status = 'void' WHERE id LIKE 'k07%'"); }, true},
      {"a sale of an earlier day voided",
       [&] { store().q("UPDATE sales SET status = 'void' WHERE id LIKE 'k02%'"); }, true},
      {"a line of an earlier day changed", [&] { store().q("UPDATE sale_items SET qty = 0.7 WHERE sale_id LIKE 'k05%'"); },
       true},
      {"a sale stored now with a time on an earlier day of the period",
       [&] { sale("k21", "2025-03-05 10:00:00", 1.0, {{2, "Su", 1, 1, 1.0}}); }, true},
      {"a sale stored now with a time in the previous period",
       [&] { sale("k22", "2025-03-01 10:00:00", 5.0, {{2, "Su", 5, 1, 5.0}}); }, true},
      {"a product given another category", [&] { store().q("UPDATE products SET category = 'Sərin' WHERE id = 2"); },
       true},
      {"a product removed", [&] { store().q("DELETE FROM products WHERE id = 3"); }, true},
      {"the next day", [&] { set_time("2025-03-11 08:00:00"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reopen();
    set_time("2025-03-10 15:00:00");
    report(WEEK, owner());  // keeps the days before today
    c.change();
    std::string kept;
    {
      StatementLog log(store());
      kept = report(WEEK, owner());
      EXPECT_EQ(log.count(PREVIOUS_PERIOD_READ), c.read_again ? 1 : 0);
    }
    reopen();
    EXPECT_EQ(kept, report(WEEK, owner()));
    // Undone for the next case: the fixture's rows again.
    TearDown();
    SetUp();
  }
}

// Whether a sale was stored since is found by the row ids, not by a read of the period.
TEST_F(ReportKept, SalesStoredSinceAreFoundByTheirRowIds) {
  std::string plan;
  for (Cursor cur = store().q("EXPLAIN QUERY PLAN SELECT 1 FROM sales NOT INDEXED WHERE rowid > ? AND "
                              "created_at >= ? AND created_at < ? LIMIT 1",
                              {5, "2025-01-01 00:00:00", "2025-03-10 00:00:00"});
       cur.has_row(); cur.step())
    plan += cur.col(3).getString() + "; ";
  EXPECT_NE(plan.find("USING INTEGER PRIMARY KEY (rowid>?)"), std::string::npos) << plan;
}

}  // namespace
}  // namespace tovra::testing
