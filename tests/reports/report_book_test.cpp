// A long report, or the program on a thread of its own, makes a book of the last 400
// days' sales in memory, and later reports of periods among those days are summed from
// it: every reply is the one a read of the database gives, whatever was stored, voided or
// changed since the book was made, and whatever the steps.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json_text.h"
#include "sales/calendar.h"
#include "tests/reports/report_fixture.h"
#include "store/password_work.h"
#include "tests/support/statement_log.h"

namespace tovra::testing {
namespace {

// A read of a period's sales by their time from the database, which a report summed
// from the book makes only for a previous period that lies before the book's days.
constexpr const char* READ_BY_TIME = "ORDER BY s.created_at";
// The read of the sales that makes the book.
constexpr const char* MAKING = "s.id, s.staff_id FROM sales s INDEXED BY";

class ReportBook : public ReportTest {
 protected:
  // Every report may make the book.
  StoreDeps store_deps() override { return book_deps(); }
  static StoreDeps book_deps() {
    StoreDeps deps;
    deps.report_book_for_days = 0;
    return deps;
  }
  // The program's way: the book is made on a thread of its own, `after_start` after the
  // start, and reports never make it.
  static StoreDeps made_in_background(std::chrono::milliseconds after_start) {
    StoreDeps deps;
    deps.report_book_in_background = true;
    deps.report_book_after_start = after_start;
    return deps;
  }

  void SetUp() override {
    ReportTest::SetUp();
    set_time("2025-03-10 15:00:00");
    add_product(1, "Çay", "İçki");
    add_product(2, "Su", "");
    add_product(3, "Dönər", "Yemək");
    // Forty days up to today, and a day more than 400 days back: several sales in one
    // second, voids, the cashier's among the owner's, couriers, lines without a product;
    // quantities whose sums tell the order they were added in.
    const double quantities[] = {0.1, 0.2, 0.6, 0.3, 0.7};
    for (int day = 0; day <= 40; ++day) {
      const std::string date = calendar::date_text(TODAY - 40 + day);
      for (const char* time : {"09:00:00", "12:30:00", "12:30:00", "18:45:10"}) add(date + " " + time, quantities);
    }
    add(calendar::date_text(TODAY - 420) + " 10:00:00", quantities);
  }

  // One sale at `at`, its amounts and staff member by the count of sales so far.
  void add(const std::string& at, const double (&quantities)[5]) {
    ++n_;
    char id[17];
    std::snprintf(id, sizeof id, "b%015d", n_);
    const bool cashier = n_ % 3 == 0;
    const double q = quantities[n_ % 5];
    add_sale({.id = id, .at = at, .total = q + n_ % 7, .method = n_ % 2 ? "nagd" : "kart",
              .staff_id = cashier ? cashier_id : owner_id, .staff_name = cashier ? "Murad" : "Aysel",
              .status = n_ % 11 == 0 ? "void" : "ok", .discount = n_ % 4 ? 0 : 0.5, .cost = 0.3 * (n_ % 5),
              .courier = n_ % 6 ? "" : "Elvin", .no = n_,
              .lines = {{1 + n_ % 3, n_ % 3 == 1 ? "Su" : n_ % 3 ? "Dönər" : "Çay", q, 1, q},
                        {std::nullopt, "Sous", 1, 0.25, 0.25}}});
  }

  // The requests every test asks: the named periods, ranges within the book's days, one
  // whose previous period lies before them, one before them, one in the future.
  std::vector<std::string> requests() const {
    auto range = [](long long from, long long to) {
      return R"({"a": "report", "p": "range", "from": ")" + calendar::date_text(from) + R"(", "to": ")" +
             calendar::date_text(to) + R"("})";
    };
    return {R"({"a": "report"})",
            R"({"a": "report", "p": "yesterday"})",
            R"({"a": "report", "p": "7d"})",
            R"({"a": "report", "p": "month"})",
            R"({"a": "report", "p": "prev"})",
            range(TODAY - 365, TODAY),
            range(TODAY - 30, TODAY),
            range(TODAY - 39, TODAY - 20),
            range(TODAY - 150, TODAY - 100),
            range(TODAY - 425, TODAY - 415),
            range(TODAY + 1, TODAY + 3)};
  }

  // Every request of the owner and the cashier gives the reply of a Store without a book.
  void expect_replies_of_the_database() {
    StoreDeps without;
    without.report_book_for_days = -1;
    Store plain(store().db_path(), std::move(without));
    const std::pair<const char*, Headers> members[] = {{"owner", owner()}, {"cashier", cashier()}};
    for (const std::string& request : requests())
      for (const auto& [name, who] : members) {
        SCOPED_TRACE(request + " " + name);
        auto [code, r] = call(request, who);
        ASSERT_EQ(code, 200) << r.dump();
        auto [plain_code, expected] = plain.api(Request(request).body(), who, "127.0.0.1");
        ASSERT_EQ(plain_code, 200) << expected.dump();
        EXPECT_EQ(json_text(r), json_text(expected));
      }
  }

  // Reads of sales by their time in one report; `but_making`: the book's making, by
  // this report or by the book's thread meanwhile, left out.
  int reads_by_time(const std::string& request, bool but_making = false) {
    StatementLog log(store());
    auto [code, r] = call(request, owner());
    EXPECT_EQ(code, 200) << r.dump();
    return log.count(READ_BY_TIME) - (but_making ? log.count(MAKING) : 0);
  }

  static constexpr long long TODAY = 20157;  // 2025-03-10
  int n_ = 0;
};

TEST_F(ReportBook, EveryPeriodGivesTheReplyOfTheDatabase) {
  ASSERT_EQ(calendar::date_text(TODAY), "2025-03-10");
  expect_replies_of_the_database();
}

TEST_F(ReportBook, ReportsAfterTheFirstAreSummedFromIt) {
  const std::string month = R"({"a": "report", "p": "month"})";
  EXPECT_GT(reads_by_time(month), 0);  // the book is made
  EXPECT_EQ(reads_by_time(month), 0);
  EXPECT_EQ(reads_by_time(R"({"a": "report", "p": "7d"})"), 0);
  // Before the book's days: read from the database.
  EXPECT_GT(reads_by_time(requests()[9]), 0);
}

TEST_F(ReportBook, SalesStoredSinceAreAddedInTheirPlace) {
  expect_replies_of_the_database();
  const double other[] = {0.6, 0.7, 0.1, 0.2, 0.3};
  add("2025-03-10 14:00:00", other);  // today, after the rest
  add("2025-03-10 12:30:00", other);  // in a second that has sales
  add("2025-02-20 08:00:00", other);  // uploaded late
  add("2025-03-12 10:00:00", other);  // a till's clock ahead
  add("2023-12-01 10:00:00", other);  // before the book's days
  expect_replies_of_the_database();
  EXPECT_EQ(reads_by_time(R"({"a": "report", "p": "month"})"), 0);
  add("2025-03-01 00:00:00", other);
  add("2025-03-10 14:59:59", other);
  expect_replies_of_the_database();
}

TEST_F(ReportBook, AChangeToWhatReportsReadMakesItAgain) {
  const struct {
    const char* name;
    const char* sql;
  } changes[] = {
      {"a sale voided", "UPDATE sales SET status = 'void' WHERE no = 100"},
      {"a product's category", "UPDATE products SET category = 'Yeni' WHERE id = 1"},
      {"a product added", "INSERT INTO products(id, name, price, cost, category, pos, updated_at) "
                          "VALUES (9, 'Yeni', 1, 0, 'Yeni', 9, '2025-03-10 15:00:00')"},
      {"a line removed", "DELETE FROM sale_items WHERE id = 7"},
      {"a sale's time", "UPDATE sales SET created_at = '2025-03-09 10:00:00' WHERE no = 150"},
  };
  expect_replies_of_the_database();
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    store().q(c.sql);
    expect_replies_of_the_database();
  }
}

// The owner's voids are taken into the book: the reports after them are summed from it,
// with no new read of the sales, and give the reply of the database: a sale of today, one
// in a second of several sales, one before the book's days, one stored after the book was
// made, and one with the only lines of their name.
TEST_F(ReportBook, TheOwnersVoidsAreTakenIntoTheBook) {
  expect_replies_of_the_database();  // the book is made
  const double other[] = {0.6, 0.7, 0.1, 0.2, 0.3};
  add("2025-03-10 14:00:00", other);
  add_sale({.id = "only-name", .at = "2025-03-01 11:00:00", .total = 4.4, .no = 900,
            .lines = {{std::nullopt, "Tək", 1, 4.4, 4.4}}});
  add_sale({.id = "before-book", .at = "2023-12-20 10:00:00", .total = 2, .no = 901,
            .lines = {{1, "Çay", 2, 1, 2}}});
  const char* const voided[] = {"b000000000000163", "b000000000000050", "before-book", "b000000000000166",
                                "only-name"};
  for (const char* id : voided) {
    SCOPED_TRACE(id);
    auto [code, r] = call(R"({"a": "sale_void", "id": ")" + std::string(id) + R"("})", owner());
    ASSERT_EQ(code, 200) << r.dump();
    StatementLog log(store());
    expect_replies_of_the_database();
    EXPECT_EQ(log.count(MAKING), 0);
    EXPECT_EQ(reads_by_time(R"({"a": "report", "p": "month"})"), 0);
  }
  // A void by other means than the owner's (a pull, a tool) still leaves it unusable.
  store().q("UPDATE sales SET status = 'void' WHERE no = 100");
  expect_replies_of_the_database();
}

TEST_F(ReportBook, MadeInStepsOfAnySizeAndAChangeBetweenThem) {
  for (std::int64_t sales : {1, 3, 7}) {
    SCOPED_TRACE(std::to_string(sales) + " sales a step");
    StoreDeps deps = book_deps();
    deps.report_sales_per_step = sales;
    deps.report_lines_per_step = 2;
    reopen(deps);
    expect_replies_of_the_database();
  }
  // A sale voided between two steps of making the book: the reply is the voided state's.
  StoreDeps deps = book_deps();
  deps.report_sales_per_step = 5;
  int between = 0;
  deps.between_report_steps = [&] {
    if (++between == 3) store().q("UPDATE sales SET status = 'void' WHERE no = 20");
  };
  reopen(std::move(deps));
  expect_replies_of_the_database();
  EXPECT_GE(between, 3);
}

TEST_F(ReportBook, AMonthOldBookIsMadeAgainFromItsDay) {
  const std::string long_range = requests()[5];
  EXPECT_GT(reads_by_time(long_range), 0);
  set_time("2025-04-09 15:00:00");  // 30 days on
  EXPECT_EQ(reads_by_time(R"({"a": "report", "p": "prev"})"), 0);
  set_time("2025-04-10 15:00:00");  // 31
  EXPECT_GT(reads_by_time(R"({"a": "report", "p": "prev"})"), 0);
  EXPECT_EQ(reads_by_time(R"({"a": "report", "p": "prev"})"), 0);
  expect_replies_of_the_database();
}

// A report that comes while another makes the book reads the database, and both give
// the reply of the database.
TEST_F(ReportBook, AReportWhileAnotherMakesTheBookReadsTheDatabase) {
  const std::string long_range = requests()[5], week = R"({"a": "report", "p": "7d"})";
  StoreDeps without;
  without.report_book_for_days = -1;
  std::string expected_long, expected_week;
  {
    Store plain(store().db_path(), std::move(without));
    expected_long = json_text(plain.api(Request(long_range).body(), owner(), "127.0.0.1").second);
    expected_week = json_text(plain.api(Request(week).body(), cashier(), "127.0.0.1").second);
  }
  StoreDeps deps = book_deps();
  deps.report_sales_per_step = 10;
  std::string meanwhile;
  int between = 0;
  deps.between_report_steps = [&] {
    if (++between != 2) return;
    std::thread other([&] { meanwhile = json_text(store().api(Request(week).body(), cashier(), "127.0.0.1").second); });
    other.join();
  };
  reopen(std::move(deps));
  auto [code, r] = call(long_range, owner());
  ASSERT_EQ(code, 200) << r.dump();
  EXPECT_EQ(json_text(r), expected_long);
  EXPECT_EQ(meanwhile, expected_week);
  EXPECT_EQ(reads_by_time(week), 0);  // the book made meanwhile answers it now
}

// Whether `done` comes true within a few seconds.
bool eventually(const std::function<bool()>& done) {
  for (int k = 0; k < 1000; ++k) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Made in the background (the program's way): a while after the start, and again after
// a change once a report found it gone; meanwhile the reports read the database.
TEST_F(ReportBook, MadeInTheBackgroundAfterTheStartAndAfterAChange) {
  StoreDeps deps = made_in_background(std::chrono::milliseconds(200));
  std::atomic<int> steps{0};
  deps.between_report_steps = [&] { ++steps; };
  reopen(deps);
  // Made with no report asked.
  EXPECT_TRUE(eventually([&] { return steps.load() > 0; }));
  const std::string week = R"({"a": "report", "p": "7d"})";
  EXPECT_TRUE(eventually([&] { return reads_by_time(week) == 0; }));
  expect_replies_of_the_database();
  store().q("UPDATE sales SET status = 'void' WHERE no = 100");
  EXPECT_GT(reads_by_time(week), 0);
  EXPECT_TRUE(eventually([&] { return reads_by_time(week) == 0; }));
  expect_replies_of_the_database();
}

// A book a change has left unusable is made again at the thread's next look, with no
// report asked; with nothing changed, a look reads no sales.
TEST_F(ReportBook, MadeAgainAfterAChangeBeforeAReportAsks) {
  StoreDeps deps = made_in_background(std::chrono::milliseconds(0));
  deps.report_book_looked_at = std::chrono::milliseconds(50);
  std::atomic<int> maker_steps{0};
  const std::thread::id tests_thread = std::this_thread::get_id();
  deps.between_report_steps = [&] {
    if (std::this_thread::get_id() != tests_thread) ++maker_steps;
  };
  reopen(std::move(deps));
  const std::string week = R"({"a": "report", "p": "7d"})";
  ASSERT_TRUE(eventually([&] { return reads_by_time(week) == 0; }));
  const int made = maker_steps.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // some six looks
  EXPECT_EQ(maker_steps.load(), made);
  store().q("UPDATE sales SET status = 'void' WHERE no = 100");
  EXPECT_TRUE(eventually([&] { return maker_steps.load() > made; }));
  EXPECT_TRUE(eventually([&] { return reads_by_time(week) == 0; }));
  expect_replies_of_the_database();
}

// The maker reads on through the owner's void between two of its steps, and takes it in
// once the book is made: made once, in as many steps as with no change. A void written by
// other means leaves the book it made unusable.
TEST_F(ReportBook, TheMakerReadsOnThroughTheOwnersVoidAndTakesItIn) {
  enum class Void { none, owners, tools };
  int steps_without_change = 0;
  for (const Void v : {Void::none, Void::owners, Void::tools}) {
    SCOPED_TRACE(v == Void::none ? "no void" : v == Void::owners ? "the owner's void" : "a void written by a tool");
    StoreDeps deps = made_in_background(std::chrono::milliseconds(0));
    deps.report_sales_per_step = 5;
    std::atomic<int> maker_steps{0};
    const std::thread::id tests_thread = std::this_thread::get_id();
    deps.between_report_steps = [&] {
      if (std::this_thread::get_id() == tests_thread || ++maker_steps != 3) return;
      if (v == Void::owners) {
        auto [code, r] = store().api(Request(R"({"a": "sale_void", "id": "b000000000000100"})").body(), owner(),
                                     "127.0.0.1");
        EXPECT_EQ(code, 200) << r.dump();
      } else if (v == Void::tools) {
        store().q("UPDATE sales SET status = 'void' WHERE no = 100");
      }
    };
    reopen(std::move(deps));
    // Made: the steps stop coming.
    ASSERT_TRUE(eventually([&] { return maker_steps.load() > 3; }));
    for (int seen = -1; seen != maker_steps.load();) {
      seen = maker_steps.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    if (v == Void::none) steps_without_change = maker_steps.load();
    if (v == Void::owners) {
      EXPECT_EQ(maker_steps.load(), steps_without_change);
    }
    EXPECT_EQ(reads_by_time(R"({"a": "report", "p": "7d"})") == 0, v != Void::tools);
    expect_replies_of_the_database();
    if (v == Void::none) continue;
    // Sold again for the next run.
    store().q("UPDATE sales SET status = 'ok' WHERE no = 100");
  }
}

// While a report of days the book does not hold is under way the book's maker waits, so
// that the report reads the database alone; it goes on once the report has answered.
TEST_F(ReportBook, TheMakerWaitsWhileAReportReadsTheDatabase) {
  const double quantities[] = {0.1, 0.2, 0.6, 0.3, 0.7};
  for (int k = 0; k < 60; ++k) add(calendar::date_text(TODAY - 420) + " 11:00:00", quantities);
  StoreDeps deps = made_in_background(std::chrono::milliseconds(0));
  deps.report_sales_per_step = 1;
  deps.report_lines_per_step = 2;
  std::atomic<std::thread::id> reporter{};
  std::atomic<int> report_steps{0}, maker_steps{0};
  std::mutex m;
  std::vector<int> report_steps_at_maker_steps;
  deps.between_report_steps = [&] {
    if (std::this_thread::get_id() == reporter.load()) {
      ++report_steps;
      return;
    }
    ++maker_steps;
    std::lock_guard g(m);
    report_steps_at_maker_steps.push_back(report_steps.load());
  };
  reopen(std::move(deps));
  ASSERT_TRUE(eventually([&] { return maker_steps.load() >= 3; }));
  const std::string before_the_book = requests()[9];
  reporter = std::this_thread::get_id();
  const auto began = std::chrono::steady_clock::now();
  auto [code, r] = call(before_the_book, owner());
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(code, 200) << r.dump();
  const int all = report_steps.load();
  EXPECT_GT(all, 40);
  // The maker's steps that fell between two of the report's: the one it was taking when
  // the report began, and one for each 250 ms the report took (on a slow machine).
  {
    std::lock_guard g(m);
    const auto between = std::count_if(report_steps_at_maker_steps.begin(), report_steps_at_maker_steps.end(),
                                       [&](int seen) { return seen > 0 && seen < all; });
    EXPECT_LE(between, 1 + took / std::chrono::milliseconds(250));
  }
  EXPECT_TRUE(eventually([&] { return reads_by_time(R"({"a": "report", "p": "7d"})") == 0; }));
  expect_replies_of_the_database();
}

// At the start the book of the last month's days is made first: the reports of the last
// days are summed from it while the whole book is still being made.
TEST_F(ReportBook, TheLastMonthsBookComesFirst) {
  StoreDeps deps = made_in_background(std::chrono::milliseconds(0));
  std::mutex m;
  std::condition_variable cv;
  bool month_in_place = false, whole_may_come = false, whole_in_place = false;
  deps.report_book_in_place = [&](bool whole) {
    std::unique_lock lk(m);
    (whole ? whole_in_place : month_in_place) = true;
    cv.notify_all();
    // The whole book is held back until the test has asked its reports (or has failed).
    if (!whole) cv.wait_for(lk, std::chrono::seconds(10), [&] { return whole_may_come; });
  };
  reopen(std::move(deps));
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return month_in_place; }));
    EXPECT_FALSE(whole_in_place);
  }
  const std::string week = R"({"a": "report", "p": "7d"})";
  const std::string weeks_before = R"({"a": "report", "p": "range", "from": ")" +
                                   calendar::date_text(TODAY - 39) + R"(", "to": ")" +
                                   calendar::date_text(TODAY - 20) + R"("})";
  EXPECT_EQ(reads_by_time(week), 0) << "summed from the month's book";
  // Days before the month wait for the whole book, but not for ever.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_GT(reads_by_time(weeks_before), 0) << "the whole book held back: read from the database";
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  std::thread comes([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
      std::lock_guard g(m);
      whole_may_come = true;
    }
    cv.notify_all();
  });
  EXPECT_EQ(reads_by_time(weeks_before, true), 0) << "waited for the whole book and summed from it";
  comes.join();
  {
    std::lock_guard g(m);
    EXPECT_TRUE(whole_in_place);
  }
  expect_replies_of_the_database();
}

// A password check that takes its time, as PBKDF2 does on a slow machine.
class SlowHasher final : public PasswordHasher {
 public:
  std::string hash(const std::string& pw) override { return pbkdf2_hasher().hash(pw); }
  bool matches(const std::string& pw, const std::string& stored) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return pbkdf2_hasher().matches(pw, stored);
  }
};

// While a device's request is under way (here a log-in hashing its password) the book's
// maker waits too; it goes on once the request has been answered.
TEST_F(ReportBook, TheMakerWaitsWhileADevicesRequestIsAnswered) {
  StoreDeps deps = made_in_background(std::chrono::milliseconds(100));
  deps.report_sales_per_step = 1;
  deps.report_lines_per_step = 2;
  deps.hasher = std::make_shared<SlowHasher>();
  std::atomic<bool> logging_in{false};
  std::atomic<int> maker_steps{0}, steps_during_log_in{0};
  deps.between_report_steps = [&] {
    ++maker_steps;
    if (logging_in.load()) ++steps_during_log_in;
  };
  reopen(std::move(deps));
  logging_in = true;
  const auto began = std::chrono::steady_clock::now();
  auto [code, r] = call(R"({"a": "login", "phone": "994501234567", "pass": "gizli-şifrə-1"})", {});
  const auto took = std::chrono::steady_clock::now() - began;
  logging_in = false;
  ASSERT_EQ(code, 200) << r.dump();
  // The book takes some 170 steps; during the log-in, one for each 250 ms it took.
  EXPECT_LE(steps_during_log_in.load(), 1 + took / std::chrono::milliseconds(250));
  EXPECT_TRUE(eventually([&] { return maker_steps.load() > 100; }));
  EXPECT_TRUE(eventually([&] { return reads_by_time(R"({"a": "report", "p": "7d"})") == 0; }));
  expect_replies_of_the_database();
}

// A Store that closes while its book is being made in the background stops the making.
TEST_F(ReportBook, ClosingWhileTheBookIsMadeStopsIt) {
  StoreDeps deps = made_in_background(std::chrono::milliseconds(0));
  deps.report_sales_per_step = 1;
  std::atomic<int> steps{0};
  deps.between_report_steps = [&] {
    ++steps;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  reopen(std::move(deps));
  EXPECT_TRUE(eventually([&] { return steps.load() >= 3; }));
  reopen(book_deps());
  EXPECT_LT(steps.load(), 100);  // the whole book takes some 170 steps
  expect_replies_of_the_database();
}

// A sale without an id (never uploaded so; the lines are found by sale ids): no book is
// made, and none is tried again that day.
TEST_F(ReportBook, ASaleWithoutAnIdLeavesTheShopWithoutABook) {
  store().q("INSERT INTO sales(id, method, subtotal, total, created_at, received_at) "
            "VALUES ('', 'nagd', 2, 2, '2025-03-09 10:00:00', '2025-03-09 10:00:00')");
  auto tries_of_making = [&](const std::function<void()>& asked) {
    StatementLog log(store());
    asked();
    return log.count(MAKING);
  };
  EXPECT_EQ(tries_of_making([&] { expect_replies_of_the_database(); }), 1);
  EXPECT_EQ(tries_of_making([&] { expect_replies_of_the_database(); }), 0);
  set_time("2025-03-11 09:00:00");
  EXPECT_EQ(tries_of_making([&] { call(requests()[5], owner()); }), 1);
}

// A Store whose reports make no book, and one whose long reports alone make it.
TEST_F(ReportBook, OnlyALongReportMakesIt) {
  StoreDeps deps;
  deps.report_book_for_days = 200;
  reopen(deps);
  const std::string month = R"({"a": "report", "p": "month"})";
  EXPECT_GT(reads_by_time(month), 0);
  EXPECT_GT(reads_by_time(R"({"a": "report", "p": "7d"})"), 0);
  EXPECT_GT(reads_by_time(requests()[5]), 0);  // 366 days: made
  EXPECT_EQ(reads_by_time(R"({"a": "report", "p": "7d"})"), 0);
  deps.report_book_for_days = -1;
  reopen(deps);
  EXPECT_GT(reads_by_time(requests()[5]), 0);
  EXPECT_GT(reads_by_time(requests()[5]), 0);
}

}  // namespace
}  // namespace tovra::testing
