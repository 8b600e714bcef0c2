/*
 * Writes a Json value as text, appending to one string during a recursive walk. write takes the
 * separators, the member order and the escaping from the style, and passes keys and texts to
 * write_string. The recursion goes as deep as the value is nested, so the nesting must be bounded
 * beforehand. A number that is not finite ends the call with a Failure, and the caller gets no
 * partial text.
 */
#include "common/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/api_error.h"
#include "common/text.h"

namespace tovra {

namespace {

void write_string(std::string& out, const std::string& s, bool ascii) {
  out += '"';
  // The value must fit four hex digits, which is why code points from 0x10000 up are split in two
  // before they come here.
  auto hex4 = [&](unsigned v) {
    char b[16];
    std::snprintf(b, sizeof b, "\\u%04x", v);
    out += b;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The continue statements go on with the for loop, so a character with a short escape skips
    // the general handling below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20) {
      hex4(c);
    } else if (c < 0x7F || (!ascii && c >= 0x80)) {
      out += static_cast<char>(c);
    } else if (c == 0x7F) {
      if (ascii) hex4(c);
      else out += static_cast<char>(c);
    } else {
      // Escape one whole code point as UTF-16 units.
      size_t start = i;
      // The lead byte tells how many bytes the code point takes; substr stops at the end of the
      // text if fewer are left.
      size_t len = (c >= 0xF0) ? 4 : (c >= 0xE0) ? 3 : 2;
      std::u32string cp = utf8_decode(std::string_view(s).substr(start, len));
      char32_t u = cp.empty() ? 0xFFFD : cp[0];
      i = start + (cp.size() == 1 && u != 0xFFFD ? len : 1) - 1;
      if (u >= 0x10000) {
        // Code points beyond 16 bits become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // whose upper bits give d83d and lower ten bits de00.
        u -= 0x10000;
        hex4(0xD800 + (u >> 10));
        hex4(0xDC00 + (u & 0x3FF));
      } else {
        hex4(u);
      }
    }
  }
  out += '"';
}

void write(std::string& out, const Json& v, JsonStyle style) {
  const char* item_sep = style == JsonStyle::Compact ? "," : ", ";
  const char* key_sep = style == JsonStyle::Compact ? ":" : ": ";
  bool ascii = style == JsonStyle::Ascii;
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      // Pointers are collected so that sorting can reorder the members without copying them or
      // touching the const value. The comparison goes by the bytes of the keys, so the order does
      // not depend on any locale.
      std::vector<const std::pair<const std::string, Json>*> items;
      for (const auto& kv : *v.get_ptr<const Json::object_t*>()) items.push_back(&kv);
      if (style == JsonStyle::Sorted)
        std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
      bool first = true;
      for (auto* kv : items) {
        if (!first) out += item_sep;
        first = false;
        write_string(out, kv->first, ascii);
        out += key_sep;
        write(out, kv->second, style);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += item_sep;
        first = false;
        write(out, e, style);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: write_string(out, v.get_ref<const std::string&>(), ascii); return;
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // A non-finite number has no JSON form, and no parser takes "Infinity": the call
      // fails rather than send or store text that nothing can read back.
      if (!std::isfinite(d)) throw Failure(FailureKind::value, "a number that is not finite has no JSON form");
      out += float_text(d);
      return;
    }
    // Null, booleans and integers contain no separators or texts, so they look the same in each
    // style.
    default: out += v.dump(); return;
  }
}

}  // namespace

std::string json_text(const Json& v, JsonStyle style) {
  std::string out;
  write(out, v, style);
  return out;
}

}  // namespace tovra
