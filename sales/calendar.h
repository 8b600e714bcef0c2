#pragma once
// Calendar days of the reports: dates as day numbers (days since 1970-01-01), read from
// and written as "%Y-%m-%d" texts, within the years 1 to 9999.
#include <optional>
#include <string>
#include <string_view>

namespace tovra::calendar {

// The day number of a date text: a four-digit year, a month and a day of one or two
// digits each, joined by "-", naming a day that exists, with nothing after it.
// nullopt otherwise.
std::optional<long long> read_date(std::string_view text);

// The day number of the date in the first 10 characters of a time text written as
// "%Y-%m-%d ..." (zero-padded); nullopt when they are not such a date.
std::optional<long long> date_of_time_text(std::string_view text);

// Fails with an unexpected failure ("OverflowError") for a day outside the years 1 to
// 9999, which no date text can name.
void require_day(long long day);

// "%Y-%m-%d" of a day number. A day outside the years 1 to 9999 fails with an
// unexpected failure ("OverflowError"): such a date cannot be written.
std::string date_text(long long day);

// `date_text` at midnight: "%Y-%m-%d 00:00:00".
std::string midnight_text(long long day);

}  // namespace tovra::calendar
