#include "sales/calendar.h"

#include <cstdio>

#include "common/api_error.h"
#include "common/clock.h"

namespace tovra::calendar {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `max_len` digits at `pos`, moving `pos` past them.
std::optional<int> read_digits(std::string_view t, size_t& pos, size_t min_len, size_t max_len) {
  size_t start = pos;
  int v = 0;
  while (pos < t.size() && pos - start < max_len && is_digit(t[pos])) v = v * 10 + (t[pos++] - '0');
  if (pos - start < min_len) return std::nullopt;
  return v;
}

// The day number of y-m-d when that day exists in the years 1 to 9999.
std::optional<long long> existing_day(int y, int m, int d) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  long long n = days_from_civil(y, m, d);
  int cy, cm, cd;
  civil_from_days(n, cy, cm, cd);
  if (cy != y || cm != m || cd != d) return std::nullopt;  // 31 April, 29 February 2023, ...
  return n;
}

constexpr long long FIRST_DAY = -719162;  // 0001-01-01
constexpr long long LAST_DAY = 2932896;   // 9999-12-31

}  // namespace

std::optional<long long> read_date(std::string_view t) {
  size_t pos = 0;
  auto y = read_digits(t, pos, 4, 4);
  if (!y || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  auto m = read_digits(t, pos, 1, 2);
  if (!m || pos >= t.size() || t[pos++] != '-') return std::nullopt;
  auto d = read_digits(t, pos, 1, 2);
  if (!d || pos != t.size()) return std::nullopt;
  return existing_day(*y, *m, *d);
}

std::optional<long long> date_of_time_text(std::string_view t) {
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (size_t k : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!is_digit(t[k])) return std::nullopt;
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    for (size_t k = at; k < at + len; ++k) v = v * 10 + (t[k] - '0');
    return v;
  };
  return existing_day(num(0, 4), num(5, 2), num(8, 2));
}

void require_day(long long day) {
  if (day < FIRST_DAY || day > LAST_DAY) throw Failure(FailureKind::overflow, "date value out of range");
}

std::string date_text(long long day) {
  require_day(day);
  int y, m, d;
  civil_from_days(day, y, m, d);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

std::string midnight_text(long long day) { return date_text(day) + " 00:00:00"; }

}  // namespace tovra::calendar
