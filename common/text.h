#pragma once
// Shared text rules: the text form of a value, the clean-up `s` of request texts,
// and the small UTF-8 helpers behind them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace tovra {

// The shortest text that reads back to the same double, ".0" after whole numbers,
// exponent form when the decimal exponent is below -4 or at least 16 (1e-05, 1e+16).
std::string float_text(double d);

// Text form of a value: text unchanged, integers as decimal digits, floats as
// `float_text`; null gives "null", true/false "true"/"false", lists and objects their
// compact JSON text (callers that treat null or booleans apart test for them first).
std::string text_form(const Json& v);

// True for the characters that the text rules treat as white space.
bool is_space(char32_t c);

// Code points of a UTF-8 text (invalid bytes become U+FFFD).
std::u32string utf8_decode(std::string_view s);
std::string utf8_encode(std::u32string_view s);
void utf8_append(std::string& out, char32_t c);
// Number of code points.
size_t utf8_length(std::string_view s);
// The first `n` code points.
std::string utf8_prefix(std::string_view s, size_t n);
// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool utf8_valid(std::string_view s);

// Cuts white space from both ends; the inside stays as it is.
std::string trim_space(std::string_view s);

// Collapses every run of white space to one blank and trims both ends.
std::string collapse_space(std::string_view s);

// The request-text rule: null gives the empty text, anything else its text form;
// white space collapsed and trimmed; cut to `mx` code points.
std::string s(const Json& v, size_t mx = 80);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view s);

}  // namespace tovra
