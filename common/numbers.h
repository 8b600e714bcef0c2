#pragma once
// Reading numbers and switches from request values, and exact decimal rounding.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace tovra {

// Rounds the exact binary value of `x` to `n` decimals, an exact tie to the even digit
// (0.125 -> 0.12, 2.675 -> 2.67, 10.005 -> 10.01).
double round_dec(double x, int n);

// The decimal text of `x` with exactly `n` decimals, rounded as `round_dec` rounds
// (1e308 gives all its 309 digits); "inf" or "nan" for a value that is not finite.
std::string fixed_text(double x, int n);

// Reads a number from a value: JSON numbers as they are, text as a decimal number
// (a decimal comma counts as a point, blanks around, optional sign and exponent).
// Anything else, and non-finite results, give nullopt.
std::optional<double> read_number(const Json& v);

// A decimal number as the hosted edition sends it: a JSON number, true/false as 1/0, or
// text with a decimal point only (a decimal comma does not read). nullopt otherwise.
std::optional<double> decimal_number(const Json& v);

// `read_number`, unreadable as 0.
double number_or_zero(const Json& v);
// Never negative, two decimals; unreadable input counts as 0.
double money(const Json& v);
// Three decimals, sign kept; unreadable input counts as 0.
double qty(const Json& v);

// The one rule for every number the Store writes: an amount, quantity or stock that is
// not finite (a product or sum of request values that overflowed) refuses the whole
// action with a 400, so nothing of it is stored. Gives `x` back when it is finite.
double finite_amount(double x);
// The refusal's message.
inline constexpr const char* TOO_LARGE = "Məbləğ və ya say çox böyükdür";

// The truth rule for switches: false, null, 0, "", [] and {} are false; all else true.
bool truthy(const Json& v);

// A whole number from a value: JSON numbers cut toward zero, true/false as 1/0, text of
// a whole decimal number with optional sign and white space around it. nullopt when it
// cannot be read, so each caller chooses between 0 and a failure.
std::optional<std::int64_t> whole_number(const Json& v);

// Reads a whole decimal number from text (optional sign, white space around).
std::optional<std::int64_t> whole_number_text(const std::string& t);

}  // namespace tovra
