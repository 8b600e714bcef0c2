// Which days a report covers: the named periods, the date range, and the calendar's ends.
#include "common/api_error.h"
#include "common/json_text.h"
#include "tests/reports/report_fixture.h"

namespace tovra::testing {
namespace {

// Sends report requests at a set clock and compares the period that comes back, folded into one
// line of text, with the expected line. The end of a period is the midnight after its last day, so
// the number of listed days is the distance between the two bounds. The later tests call
// Store::report_period directly and set its limits beside those of the whole report, which also
// needs the period before the one asked for and so fails on dates the direct call accepts.
class ReportPeriod : public ReportTest {
 protected:
  // The reply's "p", "from" and "to" and the number of listed days, as one text.
  std::string period_of(const std::string& request) {
    // Asked as the owner. A status other than 200 is noted with the whole reply, but the texts are
    // still read below.
    auto [code, r] = call(request, owner());
    EXPECT_EQ(code, 200) << r.dump();
    // "p" is the name the report settled on, not the one requested: a request for "7D" comes back
    // as "today". The word "days" is fixed, hence "(1 days)" in the table.
    return r["p"].get<std::string>() + " " + r["from"].get<std::string>() + " .. " +
           r["to"].get<std::string>() + " (" + std::to_string(r["days"].size()) + " days)";
  }
};

// One row of the table: the time to set, the request as JSON text, and the line period_of must
// give. The clock matters even for most range rows only as the day to fall back on when a date
// cannot be read.
struct PeriodCase {
  const char* clock;
  const char* request;
  const char* expected;
};

// The named periods count today in: on 10 March "7d" starts on 4 March, six days back, and ends at
// the midnight that opens 11 March, while "month" gives the 10 days so far. "prev" is the whole
// calendar month before, so its length follows that month: 28 days for February 2025, 29 for
// February 2024, and December of the year before when asked in January.
TEST_F(ReportPeriod, NamesAndRangesGiveTheirDays) {
  // For ranges, exchanged bounds are put in order before the cut to 366 days, so 2024-12-31 to
  // 2023-01-01 also keeps the days from 2023-01-01 on. One unreadable bound drops the whole range
  // to today. A time may follow a full ten-character date, as in "2024-01-05T10:30", but not a
  // shortened one, as in "2023-1-1T10". The last rows stop just short of the calendar's ends:
  // 9998-12-30 plus 366 days is 9999-12-31, and the day before 0001-01-02 still exists.
  const PeriodCase cases[] = {
      // No name, or a value that is not a known name, is today.
      {"2025-03-10 09:03:07", R"({"a": "report"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": null})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": ""})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "Today"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "7D"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": 7})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": true})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": ["7d"]})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "today"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 00:00:00", R"({"a": "report", "p": "today"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 23:59:59", R"({"a": "report", "p": "today"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "yesterday"})",
       "yesterday 2025-03-09 00:00:00 .. 2025-03-10 00:00:00 (1 days)"},
      {"2025-03-01 09:03:07", R"({"a": "report", "p": "yesterday"})",
       "yesterday 2025-02-28 00:00:00 .. 2025-03-01 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "7d"})",
       "7d 2025-03-04 00:00:00 .. 2025-03-11 00:00:00 (7 days)"},
      {"2025-03-02 09:03:07", R"({"a": "report", "p": "7d"})",
       "7d 2025-02-24 00:00:00 .. 2025-03-03 00:00:00 (7 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "month"})",
       "month 2025-03-01 00:00:00 .. 2025-03-11 00:00:00 (10 days)"},
      {"2025-03-01 09:03:07", R"({"a": "report", "p": "month"})",
       "month 2025-03-01 00:00:00 .. 2025-03-02 00:00:00 (1 days)"},
      {"2024-12-31 23:00:00", R"({"a": "report", "p": "month"})",
       "month 2024-12-01 00:00:00 .. 2025-01-01 00:00:00 (31 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "prev"})",
       "prev 2025-02-01 00:00:00 .. 2025-03-01 00:00:00 (28 days)"},
      {"2024-03-31 09:03:07", R"({"a": "report", "p": "prev"})",
       "prev 2024-02-01 00:00:00 .. 2024-03-01 00:00:00 (29 days)"},
      {"2025-01-15 12:00:00", R"({"a": "report", "p": "prev"})",
       "prev 2024-12-01 00:00:00 .. 2025-01-01 00:00:00 (31 days)"},
      // Ranges: exchanged bounds, one day, a time after the date, one-digit parts.
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-03-10", "to": "2024-03-01"})",
       "range 2024-03-01 00:00:00 .. 2024-03-11 00:00:00 (10 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-03-01", "to": "2024-03-10"})",
       "range 2024-03-01 00:00:00 .. 2024-03-11 00:00:00 (10 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-01-05", "to": "2024-01-05"})",
       "range 2024-01-05 00:00:00 .. 2024-01-06 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07",
       R"({"a": "report", "p": "range", "from": "2024-01-05T10:30", "to": "2024-01-06 23:59:59"})",
       "range 2024-01-05 00:00:00 .. 2024-01-07 00:00:00 (2 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-1-5", "to": "2024-01-5"})",
       "range 2024-01-05 00:00:00 .. 2024-01-06 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-02-29", "to": "2024-03-01"})",
       "range 2024-02-29 00:00:00 .. 2024-03-02 00:00:00 (2 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-12-31", "to": "2025-01-01"})",
       "range 2024-12-31 00:00:00 .. 2025-01-02 00:00:00 (2 days)"},
      // Longer than 366 days: cut to the first 366.
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-01-01", "to": "2024-12-31"})",
       "range 2023-01-01 00:00:00 .. 2024-01-02 00:00:00 (366 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-12-31", "to": "2023-01-01"})",
       "range 2023-01-01 00:00:00 .. 2024-01-02 00:00:00 (366 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-01-01", "to": "2024-12-31"})",
       "range 2024-01-01 00:00:00 .. 2025-01-01 00:00:00 (366 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2024-01-01", "to": "2025-01-01"})",
       "range 2024-01-01 00:00:00 .. 2025-01-01 00:00:00 (366 days)"},
      // Dates that cannot be read: today, without an error.
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-02-29", "to": "2023-03-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-02-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-02-01", "to": ""})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": 0, "to": "2023-03-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": 20230201, "to": "2023-03-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-04-31", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-13-01", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-00-10", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "0000-01-01", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "23-01-01", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": " 2023-01-01", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023-1-1T10", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "2023/01/01", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "٢٠٢٣-01-01", "to": "2023-05-01"})",
       "today 2025-03-10 00:00:00 .. 2025-03-11 00:00:00 (1 days)"},
      // The dates are read only for "range".
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "7d", "from": "2024-01-01", "to": "2024-01-02"})",
       "7d 2025-03-04 00:00:00 .. 2025-03-11 00:00:00 (7 days)"},
      // The last days the calendar can write.
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "9998-12-30", "to": "9999-12-30"})",
       "range 9998-12-30 00:00:00 .. 9999-12-31 00:00:00 (366 days)"},
      {"2025-03-10 09:03:07", R"({"a": "report", "p": "range", "from": "0001-01-02", "to": "0001-01-02"})",
       "range 0001-01-02 00:00:00 .. 0001-01-03 00:00:00 (1 days)"},
  };
  for (const PeriodCase& c : cases) {
    // The clock has to be set before the request, since each row is worked out from the time at
    // that moment; rows follow one another in one test, so a row without its own time would
    // inherit the one before.
    set_time(c.clock);
    // Many rows share a clock or an expected line, so a failure names the request and the time to
    // tell which row it was.
    EXPECT_EQ(period_of(c.request), c.expected) << c.request << " at " << c.clock;
  }
}

TEST_F(ReportPeriod, PeriodIsWorkedOutWithoutAStore) {
  // No time is set in this test, so the expected dates hold only while the fixture's own clock
  // stands on 2025-03-10: six days back is 4 March, and the end is the midnight after today.
  // Changing that starting time means changing these dates.
  Store::Period p = Store::report_period(Json::parse(R"({"p": "7d"})"));
  EXPECT_EQ(p.from, "2025-03-04 00:00:00");
  EXPECT_EQ(p.to, "2025-03-11 00:00:00");
  // Carries the settled name, as the reply's "p" does.
  EXPECT_EQ(p.p, "7d");
}

// Past the year 9999 or before the year 1 no date can be written: the report fails as
// an unexpected failure (status 500 at the web server), not with a wrong period.
TEST_F(ReportPeriod, DatesBeyondTheCalendarFailUnexpectedly) {
  // The start plus 366 days is worked out even for a range of one day. From 9998-12-31 that is the
  // first day of the year 10000, which cannot be written, while 9998-12-30, one day earlier,
  // passes in the table above. At the other end, a period that starts on 0001-01-01 leaves no day
  // for the one before it, whatever its length.
  const char* failing[] = {
      R"({"a": "report", "p": "range", "from": "9999-12-31", "to": "9999-12-31"})",
      // the end exists, but the start plus 366 days does not
      R"({"a": "report", "p": "range", "from": "9999-01-01", "to": "9999-01-02"})",
      R"({"a": "report", "p": "range", "from": "9998-12-31", "to": "9998-12-31"})",
      // the period exists, but its previous period would begin before the year 1
      R"({"a": "report", "p": "range", "from": "0001-01-01", "to": "0001-01-01"})",
      R"({"a": "report", "p": "range", "from": "0001-01-01", "to": "0001-12-31"})",
  };
  // Each request must end in the last handler. Reaching the line after call, or the ApiError
  // handler, is noted as a failure without stopping the loop, so one run reports on all the
  // requests.
  for (const char* request : failing) {
    try {
      call(request, owner());
      ADD_FAILURE() << "no failure for " << request;
    } catch (const ApiError& e) {
      // ApiError has its own handler ahead of the general one, because it stands for a refusal
      // with a message for the user; caught below, it would be reported only as a wrong type name.
      ADD_FAILURE() << "a refusal instead of a failure for " << request << ": " << e.what();
    } catch (const std::exception& e) {
      // The kind of failure is told by its name as text and not by a C++ type, so both this name
      // and the wording below are fixed by the test.
      EXPECT_EQ(failure_type_name(e), "OverflowError") << request;
      EXPECT_STREQ(e.what(), "date value out of range") << request;
    }
  }
  // The failed action was rolled back: the next one runs normally.
  auto [code, r] = call(R"({"a": "report"})", owner());
  // Runs on the same store after all the failed requests, with no period named, so it is today's
  // report that has to succeed.
  EXPECT_EQ(code, 200) << r.dump();
}

TEST_F(ReportPeriod, StaticPeriodFailsAtTheLastDayButNotAtTheFirst) {
  // The end of this day would be the first midnight of the year 10000. Called directly, the
  // function throws Failure itself, so the limit belongs to working out the period and not to the
  // rest of the report.
  EXPECT_THROW(Store::report_period(Json::parse(R"({"p": "range", "from": "9999-12-31", "to": "9999-12-31"})")),
               Failure);
  // The same range fails as a whole report in the test before, because the previous period cannot
  // be written. The direct call works out only the period itself, so the first day of the calendar
  // is still accepted here.
  Store::Period p =
      Store::report_period(Json::parse(R"({"p": "range", "from": "0001-01-01", "to": "0001-01-01"})"));
  EXPECT_EQ(p.from, "0001-01-01 00:00:00");
  // The end is again the midnight after the single day, so the first day of the calendar follows
  // the same rule as the others.
  EXPECT_EQ(p.to, "0001-01-02 00:00:00");
}

}  // namespace
}  // namespace tovra::testing
