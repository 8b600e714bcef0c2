/*
 * Turns request values into ids and wraps product lists as replies; the failing reader builds on
 * the optional one, so both treat false-like values alike.
 */
#include "catalogue/reading.h"

#include "common/api_error.h"
#include "common/json_text.h"
#include "common/numbers.h"
#include "common/text.h"

namespace tovra::catalogue {

std::optional<std::int64_t> product_number(const Json& v) {
  if (!truthy(v)) return 0;
  return whole_number(v);
}

std::int64_t product_number_or_fail(const Json& v) {
  // A false-like value arrives as 0, not nullopt, so it is returned without a failure.
  if (auto n = product_number(v)) return *n;
  // Quote a little of the value only: a request may be large.
  throw Failure(FailureKind::value, "product number cannot be read: " + utf8_prefix(json_text(v), 40));
}

// No failure here: a_receipt_save skips lines whose id is 0.
std::int64_t id_or_zero(const Json& v) { return whole_number(v).value_or(0); }

Json products_reply(Json products) {
  Json r = Json::object();
  r["ok"] = true;
  // Moved from the by-value parameter, sparing a second copy.
  r["products"] = std::move(products);
  return r;
}

}  // namespace tovra::catalogue
