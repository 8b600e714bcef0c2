#pragma once
// How the catalogue actions read the numbers and texts of a request.
#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace tovra::catalogue {

// A product number: a value that counts as false gives 0, any other value is read as a
// whole number; nullopt when it cannot be read, so each action chooses 0 or a failure.
std::optional<std::int64_t> product_number(const Json& v);

// `product_number`, for the actions where an unreadable number ends the action as an
// unexpected failure (a `Failure` of type "ValueError").
std::int64_t product_number_or_fail(const Json& v);

// An id of the stock actions: a whole number, anything unreadable counting as 0.
std::int64_t id_or_zero(const Json& v);

// The whole reply of an action that changed products: "ok" true and the product list.
Json products_reply(Json products);

}  // namespace tovra::catalogue
