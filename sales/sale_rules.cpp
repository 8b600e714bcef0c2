/*
 * Turns loosely typed request values into checked ids, times and amounts. A sale time takes three
 * steps: cut_sale_time shortens the text, read_local_time checks and pads it, and sale_time
 * replaces an empty or too late result with now_text. The functions share no state between calls.
 */
#include "sales/sale_rules.h"

#include <cstdio>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"

namespace tovra::sales {

bool is_sale_id(const std::string& id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

std::string id_text(const Json& v) { return truthy(v) ? text_form(v) : std::string(); }

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `min_digits` to `max_digits` ASCII digits at `pos`.
bool read_field(const std::string& t, size_t& pos, size_t min_digits, size_t max_digits, int& out) {
  size_t start = pos;
  out = 0;
  while (pos < t.size() && is_digit(t[pos]) && pos - start < max_digits) out = out * 10 + (t[pos++] - '0');
  // On failure pos stays past the digits taken, so the caller must give up, not retry.
  return pos - start >= min_digits;
}

bool expect(const std::string& t, size_t& pos, char c) {
  if (pos >= t.size() || t[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string read_local_time(const std::string& t) {
  size_t pos = 0;
  int y, mo, d, h, mi, se;
  if (!(read_field(t, pos, 4, 4, y) && expect(t, pos, '-') && read_field(t, pos, 1, 2, mo) &&
        expect(t, pos, '-') && read_field(t, pos, 1, 2, d) && expect(t, pos, ' ') &&
        read_field(t, pos, 1, 2, h) && expect(t, pos, ':') && read_field(t, pos, 1, 2, mi) &&
        expect(t, pos, ':') && read_field(t, pos, 1, 2, se) && pos == t.size()))
    return "";
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 59) return "";
  int cy, cm, cd;  // a day that does not exist in the month comes back as another date
  // 2023-02-30 comes back as 2023-03-02, so the comparison rejects it.
  civil_from_days(days_from_civil(y, mo, d), cy, cm, cd);
  if (cy != y || cm != mo || cd != d) return "";
  char buf[64];
  // Zero padding makes text order equal time order, which the comparison in sale_time relies on.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, se);
  return buf;
}

std::string cut_sale_time(const Json& at) {
  // 19 characters hold a fully padded date and time; a trailing ".000Z" is cut off.
  std::string t = utf8_prefix(truthy(at) ? text_form(at) : std::string(), 19);
  for (char& c : t)
    if (c == 'T') c = ' ';
  return t;
}

std::string sale_time(const Json& at, const std::string& now_text) {
  std::string when = read_local_time(cut_sale_time(at));
  if (when.empty()) return now_text;
  // At 10:00:00, a sale at 11:00:00 is kept and one at 11:00:01 becomes 10:00:00.
  std::string latest = shift_time_text(now_text, 3600).value_or(now_text);
  return when > latest ? now_text : when;
}

std::vector<std::string> split_ids(const std::string& joined) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find(',', start);
    if (end == std::string::npos) end = joined.size();
    // "s1,,s2" gives s1 and s2; empty input gives an empty list.
    if (end > start) out.push_back(joined.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

Json round2(const Json& v) {
  if (v.is_number_float()) return round_dec(v.get<double>(), 2);
  if (v.is_null()) return 0;
  return v;
}

}  // namespace tovra::sales
