// Bulk entry: products added from pasted lines of "name price".
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/reading.h"
#include "common/clock.h"
#include "common/numbers.h"
#include "common/text.h"
#include "store/store.h"

namespace tovra {

namespace {

// One line: a name, separators (white space ; : - – =), a price with at most two
// decimals, optional white space and an optional currency mark. The name is the
// shortest start that leaves such a tail, so the price is always the line's last number.
// White space and digits are the Unicode classes; letter case is ignored.
constexpr const char* LINE_PATTERN = "^(.+?)[\\s;:\\-–=]+(\\d+(?:[.,]\\d{1,2})?)\\s*(?:₼|azn|man)?$";

// How far one line may make the pattern backtrack. A line that is not "name price"
// but looks close to it ("a", thousands of blanks, "x") makes the lazy name try every
// start of the separator run, which costs the square of the line's length; the default
// limits let one such line take 10 ms and a 2 MB paste hold the Store lock for 10 s.
// With these a line costs at most about 0.03 ms compiled to machine code (0.1 ms
// interpreted) and counts as bad when it hits them. A paste's worst case is then lines
// just short of the limit (about 100 blanks), some 0.5 s for 2 MB. An ordinary line
// needs about 1.2 steps per character, so lines of up to some 4,000 characters match.
constexpr std::uint32_t MATCH_LIMIT = 5000;
constexpr std::uint32_t DEPTH_LIMIT = 1000;

// A compiled pattern with the bulk-entry options: UTF-8, Unicode classes, letter case
// ignored, "$" only at the very end.
class Pattern {
 public:
  explicit Pattern(const char* text) {
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> ctx(
        pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
    // Lines are already split at line feeds; "." must take every other character.
    pcre2_set_newline(ctx.get(), PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE at = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS | PCRE2_DOLLAR_ENDONLY, &err, &at, ctx.get());
    if (!code_) throw std::logic_error(std::string("pattern does not compile: ") + text);
    // Long pasted lines full of separators make the line pattern backtrack; compiled to
    // machine code it runs several times faster. Without JIT support it is interpreted.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
    limits_ = pcre2_match_context_create(nullptr);
    if (!limits_) {
      pcre2_code_free(code_);
      throw std::bad_alloc();
    }
    pcre2_set_match_limit(limits_, MATCH_LIMIT);
    pcre2_set_depth_limit(limits_, DEPTH_LIMIT);
  }
  ~Pattern() {
    pcre2_match_context_free(limits_);
    pcre2_code_free(code_);
  }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // The groups of a whole match (group 0 first), or nullopt when the text does not
  // match. Text that is not UTF-8, or a match that would run past the limits above,
  // counts as no match.
  std::optional<std::vector<std::string>> match(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), limits_);
    if (rc <= 0) return std::nullopt;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    std::vector<std::string> groups;
    for (int k = 0; k < rc; ++k) groups.emplace_back(text.substr(ov[2 * k], ov[2 * k + 1] - ov[2 * k]));
    return groups;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_context* limits_ = nullptr;  // read only while matching, so shared by all callers
};

const Pattern& line_pattern() {
  static const Pattern pattern(LINE_PATTERN);
  return pattern;
}

bool is_unicode_digit(char32_t c) {
  static const Pattern digit("^\\d$");
  std::string one;
  utf8_append(one, c);
  return digit.match(one).has_value();
}

// The price text with ASCII digits: the pattern takes any Unicode decimal digit
// ("٣", "３"), which the money rule reads only in ASCII. Unicode encodes decimal digits
// in contiguous runs of whole 0-to-9 sets, so a digit's value is its distance from the
// start of its run, modulo 10.
std::string ascii_digits(const std::string& price) {
  std::string out;
  for (char32_t c : utf8_decode(price)) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char32_t start = c;
    while (start > 0 && is_unicode_digit(start - 1)) --start;
    out += static_cast<char>('0' + (c - start) % 10);
  }
  return out;
}

// The lines of a text: split at every line feed, a carriage return before it belonging
// to the break.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    out.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
}

}  // namespace

Json Store::a_product_bulk(const Json& i, const Caller&) {
  std::string cat = s(field(i, "cat"), 40);
  std::int64_t have = one("SELECT COUNT(*) FROM products WHERE active = 1").get<std::int64_t>();
  std::int64_t pos = next_product_pos();
  std::int64_t added = 0;
  std::vector<std::string> bad;
  bool limit = false;
  const Json& given = field(i, "text");
  std::string text = truthy(given) ? text_form(given) : "";

  for (const std::string& raw : split_lines(text)) {
    std::string line = trim_space(raw);
    if (line.empty()) continue;
    auto m = line_pattern().match(line);
    if (!m || m->size() < 3) {
      bad.push_back(utf8_prefix(line, 40));
      continue;
    }
    if (have + added >= MAX_PRODUCTS) {
      limit = true;  // later lines are neither added nor reported
      break;
    }
    q("INSERT INTO products(name, price, category, unit, quick, updated_at, pos) "
      "VALUES (?, ?, ?, 'ədəd', 0, ?, ?)",
      {s(Json((*m)[1]), 80), money(Json(ascii_digits((*m)[2]))), cat, now(), pos});
    ++added;
    ++pos;
  }

  Json r = Json::object();
  r["ok"] = true;
  r["added"] = added;
  r["limit"] = limit;
  r["max"] = MAX_PRODUCTS;
  Json shown = Json::array();
  for (size_t k = 0; k < bad.size() && k < 20; ++k) shown.push_back(bad[k]);
  r["bad"] = std::move(shown);
  r["products"] = product_list();
  return r;
}

}  // namespace tovra
