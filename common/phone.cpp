/*
 * Reduces phone input to its ASCII digits, brings the accepted lengths to one stored form, and
 * spaces that form for display.
 */
#include "common/phone.h"

#include "common/numbers.h"
#include "common/text.h"

namespace tovra {

std::string phone_norm(const Json& p) {
  if (!truthy(p)) return "";  // null, empty, false and zero
  std::string digits;
  for (char c : text_form(p))
    if (c >= '0' && c <= '9') digits += c;
  // 0501234567 becomes 994501234567; without its leading zero, the next line gives the same.
  if (digits.size() == 10 && digits[0] == '0') digits = "994" + digits.substr(1);
  if (digits.size() == 9) digits = "994" + digits;
  if (digits.size() == 12 && digits.compare(0, 3, "994") == 0) return digits;
  return "";
}

std::string phone_show(const std::string& d) {
  std::u32string u = utf8_decode(d);
  if (u.size() != 12) return d;
  // 994501234567 shows as 050 123 45 67.
  return "0" + utf8_encode(u.substr(3, 2)) + " " + utf8_encode(u.substr(5, 3)) + " " +
         utf8_encode(u.substr(8, 2)) + " " + utf8_encode(u.substr(10, 2));
}

}  // namespace tovra
