// The connected devices and today's takings shown on the status screen.
#include <gtest/gtest.h>

#include "tests/support/fixture.h"

namespace tovra::testing {
namespace {

using Strings = std::vector<std::string>;

// Checks two figures against a clock that the tests move with advance() and set_time(). For
// devices() a request is sent through the API entry, which stamps the caller's address, and the
// list is read at ages around the 180-second limit. For today_summary() sales are inserted by SQL,
// so that their times and status can be chosen freely.
class Devices : public SandboxTest {
 protected:
  // The default action does not exist; an address is stamped even when its request gets nowhere,
  // so the reply is ignored.
  void request(const std::string& ip, const char* json = R"({"a": "nonsense"})") {
    store().api(Json::parse(json), {}, ip);
  }
};

TEST_F(Devices, ListsIpsSeenInTheLastThreeMinutes) {
  request("192.168.1.9");
  advance(2);
  request("192.168.1.10", R"({"a": "boot"})");  // refused: no session, still stamped
  EXPECT_EQ(store().devices(), (Strings{"192.168.1.10", "192.168.1.9"}));

  advance(177);  // 179 s after the first request
  EXPECT_EQ(store().devices(), (Strings{"192.168.1.10", "192.168.1.9"}));
  advance(1);  // exactly 180 s: still listed
  EXPECT_EQ(store().devices(), (Strings{"192.168.1.10", "192.168.1.9"}));
  advance(1);  // 181 s
  EXPECT_EQ(store().devices(), (Strings{"192.168.1.10"}));
  // The second address was stamped at second 2 and the clock is now at 183, so its age of 181 s is
  // past the limit too.
  advance(2);
  EXPECT_EQ(store().devices(), Strings{});
}

TEST_F(Devices, TheLatestRequestCounts) {
  request("10.0.0.5", R"({"a": "login", "phone": "x", "pass": "y"})");
  advance(170);
  request("10.0.0.5");
  advance(100);
  // The first request is 270 s old and the second 100 s, so the address is listed only if the
  // later one replaced the stamp.
  EXPECT_EQ(store().devices(), Strings{"10.0.0.5"});
  // The argument sets the length of the window; with 1 it is too short for an age of 100 s.
  EXPECT_EQ(store().devices(1), Strings{});
}

TEST_F(Devices, FractionsOfASecondCount) {
  advance(0.4);
  request("10.0.0.7");
  // The real age is 180.5 s. Counted in whole seconds from the start, 180.9 and 0.4 would become
  // 180 and 0, and the address would still be listed.
  advance(180.5);
  EXPECT_EQ(store().devices(), Strings{});
}

class TodaySummary : public SandboxTest {
 protected:
  // received_at stays on the test day unless given, so created_at alone moves a sale to another
  // day.
  void sale(const std::string& id, const std::string& created_at, double total,
            const std::string& status = "ok", const std::string& received_at = "2025-03-10 09:00:00") {
    store().q("INSERT INTO sales(id, method, subtotal, total, status, created_at, received_at) "
              "VALUES (?, 'nagd', ?, ?, ?, ?, ?)",
              {id, total, total, status, created_at, received_at});
  }
};

TEST_F(TodaySummary, NoSalesGiveZero) {
  auto [n, t] = store().today_summary();
  EXPECT_EQ(n, 0);
  EXPECT_EQ(t, 0.0);
}

TEST_F(TodaySummary, CountsTodaysSalesThatAreNotVoided) {
  sale("a000000000000001", "2025-03-09 23:59:59", 100);  // yesterday, even if received today
  sale("a000000000000002", "2025-03-10 00:00:00", 0.1);
  sale("a000000000000003", "2025-03-10 08:30:00", 0.2);
  sale("a000000000000004", "2025-03-10 08:45:00", 50, "void");
  sale("a000000000000005", "2025-03-11 10:00:00", 3.35);  // a till clock ahead still counts
  store().q("UPDATE sales SET z_id = 1 WHERE id = 'a000000000000003'");  // closed sales count too
  auto [n, t] = store().today_summary();
  // The sales ending in 2, 3 and 5 count.
  EXPECT_EQ(n, 3);
  // An exact comparison works only because the total is rounded; in binary floating point 0.1 +
  // 0.2 is already slightly more than 0.3.
  EXPECT_EQ(t, 3.65);  // 0.1 + 0.2 + 3.35 rounded to two decimals
}

TEST_F(TodaySummary, TheDayTurnsAtMidnight) {
  sale("a000000000000001", "2025-03-10 23:59:59", 7);
  set_time("2025-03-10 23:59:59");
  EXPECT_EQ(store().today_summary(), (std::pair<std::int64_t, double>{1, 7.0}));
  set_time("2025-03-11 00:00:00");
  // No sale was changed; the clock alone takes yesterday's 7 out of the figures.
  EXPECT_EQ(store().today_summary(), (std::pair<std::int64_t, double>{0, 0.0}));
  sale("a000000000000002", "2025-03-11 00:00:00", 2.5);
  EXPECT_EQ(store().today_summary(), (std::pair<std::int64_t, double>{1, 2.5}));
}

TEST_F(TodaySummary, OnlyVoidedSalesGiveZero) {
  sale("a000000000000001", "2025-03-10 08:00:00", 7, "void");
  EXPECT_EQ(store().today_summary(), (std::pair<std::int64_t, double>{0, 0.0}));
}

}  // namespace
}  // namespace tovra::testing
