// The period of a report: a named span of whole days, or a range of dates of at most
// 366 days, worked out from the request and the clock.
#include <algorithm>

#include "common/api_error.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "sales/calendar.h"
#include "store/store.h"

namespace tovra {

namespace {

constexpr long long MAX_RANGE_DAYS = 366;

// A range date: a false-like value is empty (unreadable); any other value is read from
// its first 10 characters, so "2024-01-05T10:30" is 5 January 2024.
std::optional<long long> range_date(const Json& v) {
  if (!truthy(v)) return std::nullopt;
  return calendar::read_date(utf8_prefix(text_form(v), 10));
}

// The first day of the month that holds `day`.
long long month_start(long long day) {
  int y, m, d;
  civil_from_days(day, y, m, d);
  return days_from_civil(y, m, 1);
}

}  // namespace

Store::Period Store::report_period(const Json& i) {
  const Json& pv = field(i, "p");
  const std::string name = truthy(pv) ? text_form(pv) : "today";
  const std::string clock_now = now();
  auto today = calendar::date_of_time_text(clock_now);
  if (!today) throw Failure(FailureKind::value, "the clock gives no date: " + clock_now);
  const long long t = *today;

  auto period = [](long long from, long long to, std::string p) {
    return Period{calendar::midnight_text(from), calendar::midnight_text(to), std::move(p)};
  };

  if (name == "yesterday") return period(t - 1, t, name);
  if (name == "7d") return period(t - 6, t + 1, name);
  if (name == "month") return period(month_start(t), t + 1, name);
  if (name == "prev") {
    long long first = month_start(t);
    return period(month_start(first - 1), first, name);
  }
  if (name == "range") {
    auto a = range_date(field(i, "from"));
    auto b = range_date(field(i, "to"));
    if (a && b) {
      long long lo = std::min(*a, *b), hi = std::max(*a, *b);
      // Both candidate ends must be real dates: a range whose end, or whose start plus
      // 366 days, lies past the year 9999 fails instead of giving a period cut short.
      calendar::require_day(hi + 1);
      calendar::require_day(lo + MAX_RANGE_DAYS);
      return period(lo, std::min(hi + 1, lo + MAX_RANGE_DAYS), name);
    }
  }
  return period(t, t + 1, "today");
}

}  // namespace tovra
