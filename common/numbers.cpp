/*
 * Turns loosely typed request values into finite doubles or 64-bit integers, and rounds doubles by
 * way of their decimal text. Text is trimmed and checked against a grammar before std::from_chars
 * sees it, because that function alone would accept a mere prefix or words such as inf. An
 * unreadable value travels as nullopt until a caller such as number_or_zero settles what it counts
 * as. money and qty read first and round afterwards.
 */
#include "common/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/api_error.h"
#include "common/text.h"

namespace tovra {

std::string fixed_text(double x, int n) {
  // to_chars with a precision prints the exact binary value correctly rounded, ties to
  // even. The largest double has 309 whole digits; the room is for them and the decimals.
  char buf[400];
  // Sign, 309 digits, point and 60 decimals come to 371 characters, so with n held between 0 and
  // 60 the 400 bytes suffice and the result needs no error check.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, std::clamp(n, 0, 60));
  return std::string(buf, r.ptr);
}

double round_dec(double x, int n) {
  if (!std::isfinite(x)) return x;
  // Reading the correctly rounded decimal back gives the nearest double.
  const std::string t = fixed_text(x, n);
  double out = 0;
  std::from_chars(t.data(), t.data() + t.size(), out);
  return out;
}

namespace {
// The decimal number grammar: sign, digits with at most one point and at least one
// digit, optional exponent. Whole text must match.
bool decimal_shape(const std::string& t) {
  size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (t[i] >= '0' && t[i] <= '9') ++digits;
    else if (t[i] == '.' && !point) point = true;
    else break;
  }
  // A lone sign or point fails here, while "5." and ".5" pass.
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t ed = 0;
    for (; i < n && t[i] >= '0' && t[i] <= '9'; ++i) ++ed;
    if (ed == 0) return false;
  }
  return i == n;
}
}  // namespace

std::optional<double> read_number(const Json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }
  if (!v.is_string()) return std::nullopt;
  std::string t = trim_space(v.get_ref<const std::string&>());
  // "1,5" becomes 1.5, but "1,234.5" ends up with two points and is refused by the shape check.
  for (char& c : t)
    if (c == ',') c = '.';
  if (!decimal_shape(t)) return std::nullopt;
  const char* b = t.data();
  if (*b == '+') ++b;  // from_chars takes no plus sign
  double d = 0;
  auto r = std::from_chars(b, t.data() + t.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large is not finite; too small underflows to zero, as a float reading does.
    size_t e = t.find_first_of("eE");
    // from_chars reports overflow and underflow by the same error and leaves d untouched, so the
    // text decides: 1e-400 has a minus after its e and gives 0, 1e400 gives nullopt.
    bool negative_exponent = e != std::string::npos && e + 1 < t.size() && t[e + 1] == '-';
    std::string whole = t.substr(0, std::min(t.find('.'), e));
    bool zero_whole = whole.find_first_of("123456789") == std::string::npos;
    if (negative_exponent || (zero_whole && e == std::string::npos)) return 0.0;
    return std::nullopt;
  }
  if (r.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<double> decimal_number(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  // Tested before read_number, which would turn the comma into a point and accept "1,5".
  if (v.is_string() && v.get_ref<const std::string&>().find(',') != std::string::npos) return std::nullopt;
  return read_number(v);
}

double number_or_zero(const Json& v) { return read_number(v).value_or(0.0); }

double money(const Json& v) {
  double x = number_or_zero(v);
  // Zero and negative amounts end here, so -3 gives 0.
  if (!(x > 0)) return 0.0;
  return round_dec(x, 2);
}

double qty(const Json& v) { return round_dec(number_or_zero(v), 3); }

double finite_amount(double x) {
  if (!std::isfinite(x)) throw ApiError(TOO_LARGE);
  return x;
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    // Only emptiness counts, so the texts "0" and "false" are true.
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return true;
  }
}

std::optional<std::int64_t> whole_number_text(const std::string& raw) {
  std::string t = trim_space(raw);
  size_t i = 0;
  bool neg = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
  if (i == t.size()) return std::nullopt;
  // from_chars would stop quietly at the first other character, so "12a" has to be refused
  // beforehand.
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  std::int64_t out = 0;
  auto r = std::from_chars(t.data() + i, t.data() + t.size(), out);
  if (r.ec != std::errc()) return std::nullopt;  // beyond 64 bits
  // The digits were read without their sign, so out is at most 9223372036854775807 and negating it
  // cannot overflow.
  return neg ? -out : out;
}

std::optional<std::int64_t> whole_number(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: return v.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      double d = std::trunc(v.get<double>());
      // The bound lies just below 2^63 (about 9.22e18), since converting a double outside the
      // target's range is undefined.
      if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    case Json::value_t::string: return whole_number_text(v.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

}  // namespace tovra
