#pragma once
// Small rules shared by the sales upload, voids and the kitchen screen.
#include <string>
#include <vector>

#include "common/json.h"

namespace tovra::sales {

// The largest quantity one sale line carries, from a till or from the hosted edition.
constexpr double MAX_LINE_QTY = 100000;

// A sale id as the tills make it: exactly 16 characters, each a-z or 0-9.
bool is_sale_id(const std::string& id);

// The text form of an id-like request value; absent and unset values give "".
std::string id_text(const Json& v);

// A local time "%Y-%m-%d %H:%M:%S" with a four-digit year and one or two digits elsewhere,
// in its normalised two-digit form; "" when it is not a real date and time.
std::string read_local_time(const std::string& t);

// The first 19 characters of the text form of a sale time, every "T" made a blank; ""
// when the value is unset.
std::string cut_sale_time(const Json& at);

// The sale time of an upload: the first 19 characters of the text form of `at`, every
// "T" read as a blank, as a local "%Y-%m-%d %H:%M:%S" time (one or two digits allowed for
// month, day, hour, minute and second). Unreadable times, and times more than an hour
// after `now_text`, give `now_text`.
std::string sale_time(const Json& at, const std::string& now_text);

// Splits a stored station list ("s1,s2") at ",", empty pieces dropped.
std::vector<std::string> split_ids(const std::string& joined);

// A real total rounded to 2 decimals; a whole-number value (an empty sum's 0) stays whole.
Json round2(const Json& v);

}  // namespace tovra::sales
