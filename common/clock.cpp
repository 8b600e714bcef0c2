/*
 * Supplies the time from one replaceable clock and converts between instants, local time texts and
 * calendar dates. epoch_now asks the clock that set_clock last installed, and now and
 * epoch_seconds build on it. time_text and parse_time_text depend on the machine's time zone,
 * while shift_time_text works purely on the day arithmetic of days_from_civil and civil_from_days.
 * One mutex guards the choice of clock, another the time held by manual clocks.
 */
#include "common/clock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/local_time.h"

namespace tovra {

double SystemClock::epoch() const {
  using namespace std::chrono;
  return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

namespace {
std::mutex manual_mu;
std::mutex clock_mu;
// Callers hold clock_mu while they use the reference. The static inside the function is made on
// first use, so the clock also works during the start-up of other static objects.
std::shared_ptr<Clock>& current() {
  static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}
}  // namespace

double ManualClock::epoch() const {
  std::lock_guard g(manual_mu);
  return t_;
}
void ManualClock::set(double epoch) {
  std::lock_guard g(manual_mu);
  t_ = epoch;
}
void ManualClock::advance(double seconds) {
  std::lock_guard g(manual_mu);
  t_ += seconds;
}

const Clock& clock() {
  // Replaced clocks are kept for the process's life (see set_clock), so a thread still
  // reading one is never left with a dangling reference.
  std::lock_guard g(clock_mu);
  return *current();
}

void set_clock(std::shared_ptr<Clock> c) {
  static std::vector<std::shared_ptr<Clock>> retired;
  std::lock_guard g(clock_mu);
  retired.push_back(current());
  current() = c ? std::move(c) : std::make_shared<SystemClock>();
}

double epoch_now() { return clock().epoch(); }

// floor rounds down where a bare cast would round towards zero: -0.5 gives -1, not 0.
long long epoch_seconds() { return static_cast<long long>(std::floor(epoch_now())); }

std::tm local_tm(double epoch) {
  std::time_t t = static_cast<std::time_t>(std::floor(epoch));
  return platform::local_time(t);
}

std::string time_text(double epoch) {
  const std::tm tm = local_tm(epoch);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string now() { return time_text(epoch_now()); }

std::optional<long long> parse_time_text(const std::string& text) {
  if (text.size() != 19) return std::nullopt;
  static const char* shape = "dddd-dd-dd dd:dd:dd";
  // Checking the shape first means std::stoi below sees only digits and cannot throw.
  for (size_t k = 0; k < 19; ++k) {
    bool digit = text[k] >= '0' && text[k] <= '9';
    if (shape[k] == 'd' ? !digit : text[k] != shape[k]) return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(text.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(8, 2));
  tm.tm_hour = std::stoi(text.substr(11, 2));
  tm.tm_min = std::stoi(text.substr(14, 2));
  tm.tm_sec = std::stoi(text.substr(17, 2));
  // Minus one leaves it to mktime to work out whether daylight saving applies at that time.
  tm.tm_isdst = -1;
  // mktime normalises the copy it is given, which exposes dates that do not exist: 2025-02-30
  // comes back as 2 March, differs from tm and is refused. Hours, minutes and seconds are checked
  // by range instead.
  std::tm check = tm;
  std::time_t t = std::mktime(&check);
  if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11)) return std::nullopt;
  if (check.tm_year != tm.tm_year || check.tm_mon != tm.tm_mon || check.tm_mday != tm.tm_mday ||
      tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return std::nullopt;
  return static_cast<long long>(t);
}

// Counts years from March, so that a leap day falls at the end of its year, in eras of 400 years
// or 146097 days. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 +
// 135080 - 719468 gives 0.
long long days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Undoes days_from_civil with the same March-based years. Day 0 gives era 4, doe 135080, yoe 369,
// doy 306 and mp 10, hence day 1, month 1, and the year goes from 1969 to 1970 because January
// belongs to the March year before.
void civil_from_days(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

std::optional<std::string> shift_time_text(const std::string& text, long long seconds) {
  if (text.size() != 19) return std::nullopt;
  int y, mo, d, h, mi, se;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se) != 6)
    return std::nullopt;
  long long t = days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se + seconds;
  // Rounds down for times before 1970 too, so rest stays within 0 to 86399: t = -1 gives day -1
  // and rest 86399, which is 23:59:59.
  long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  long long rest = t - days * 86400;
  civil_from_days(days, y, mo, d);
  if (y < 1 || y > 9999) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return std::string(buf);
}

}  // namespace tovra
