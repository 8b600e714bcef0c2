/*
 * Turns values into text and cleans up its white space by code point rather than by byte.
 * decode_one is the single reader of UTF-8 underneath; the functions that decode, count, cut,
 * check and trim differ in what they do with its result and the index it moves. s chains the
 * steps: text_form, collapse_space, then utf8_prefix when the text may be too long.
 */
#include "common/text.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tovra {

std::string float_text(double d) {
  char buf[64];
  // Shortest round-trip digits in scientific form: "d.ddde±x".
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  if (sci == "inf" || sci == "-inf") return sci;
  if (sci.find("nan") != std::string::npos) return "nan";
  bool neg = sci[0] == '-';
  if (neg) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mant = sci.substr(0, e);
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out = neg ? "-" : "";
  if (exp < -4 || exp >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    out += eb;
    return out;
  }
  if (exp < 0) {
    // 0.00015 has digits 15 and exponent -4, so three zeros go between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    return out;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  // With digits 12 and exponent 3 the whole part needs four places, giving 1200.0; digits 125 and
  // exponent 1 split into 12.5.
  if (digits.size() <= int_len) {
    out += digits + std::string(int_len - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, int_len) + "." + digits.substr(int_len);
  }
  return out;
}

std::string text_form(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get_ref<const std::string&>();
    case Json::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
    case Json::value_t::number_float: return float_text(v.get<double>());
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::null: return "null";
    default: return v.dump();
  }
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {
// Decodes one code point at s[i]; advances i. Returns U+FFFD for invalid sequences.
char32_t decode_one(std::string_view s, size_t& i, bool* ok = nullptr) {
  // Steps over one byte only, so the bytes after a bad lead are tried afresh and the callers'
  // loops still move on: E2 82 41 gives U+FFFD twice, then A.
  auto bad = [&]() -> char32_t {
    ++i;
    if (ok) *ok = false;
    return 0xFFFD;
  };
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  char32_t cp;
  // C0, C1 and F5 to FF can start no valid sequence, and a continuation byte cannot come first.
  if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
  else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
  else return bad();
  if (i + len > s.size()) return bad();
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return bad();
    cp = (cp << 6) | (cc & 0x3F);
  }
  // The bit patterns alone would let through overlong forms such as E0 80 80, surrogates and
  // values above U+10FFFF.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return bad();
  i += len;
  return cp;
}
}  // namespace

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(decode_one(s, i));
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+0259 is split into 9 and 0x19, giving the bytes C9 99.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    decode_one(s, i);
    ++n;
  }
  return n;
}

std::string utf8_prefix(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) decode_one(s, i);
  // Cuts the original bytes where a decoding step ended, so an invalid byte counts as one and is
  // kept as it was.
  return std::string(s.substr(0, i));
}

bool utf8_valid(std::string_view s) {
  bool ok = true;
  for (size_t i = 0; i < s.size() && ok;) decode_one(s, i, &ok);
  return ok;
}

std::string trim_space(std::string_view t) {
  std::u32string u = utf8_decode(t);
  size_t b = 0, e = u.size();
  while (b < e && is_space(u[b])) ++b;
  while (e > b && is_space(u[e - 1])) --e;
  // Encoding anew means that invalid bytes inside come out as U+FFFD, unlike in collapse_space,
  // which copies the original bytes.
  return utf8_encode(u.substr(b, e - b));
}

std::string collapse_space(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool pending_blank = false;
  for (size_t i = 0; i < in.size();) {
    size_t start = i;
    char32_t c = decode_one(in, i);
    if (is_space(c)) {
      // A blank is only remembered here and written before the next visible character; leading
      // ones find out empty and trailing ones are never written, so "  a   b " gives "a b".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(in.substr(start, i - start));
  }
  return out;
}

std::string s(const Json& v, size_t mx) {
  if (v.is_null()) return "";
  // Cleaning comes before the cut, so the limit is not spent on blanks that would go anyway.
  std::string t = collapse_space(text_form(v));
  if (t.size() <= mx) return t;  // fewer bytes than mx means fewer code points
  return utf8_prefix(t, mx);
}

std::string ascii_lower(std::string_view in) {
  std::string out(in);
  // The bytes of a multi-byte UTF-8 character are 0x80 or above, so they pass unchanged.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace tovra
