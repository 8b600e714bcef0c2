#pragma once
// The JSON text forms the system writes. Every mode separates members with ", " and
// keys from values with ": " except `Compact`, which uses no blanks.
#include <string>

#include "common/json.h"

namespace tovra {

enum class JsonStyle {
  Keep,    // non-ASCII written as itself (settings, API replies)
  Ascii,   // non-ASCII as \u escapes of UTF-16 code units (hosted-edition bodies)
  Sorted,  // keys sorted by code point, non-ASCII kept (product hash)
  Compact  // "," and ":" without blanks, non-ASCII kept
};

std::string json_text(const Json& v, JsonStyle style = JsonStyle::Keep);

}  // namespace tovra
