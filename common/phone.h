#pragma once
#include <string>

#include "common/json.h"

namespace tovra {

// The stored form "994" + nine national digits, or the empty text when invalid.
std::string phone_norm(const Json& p);
// The display form "0XX XXX XX XX" of a twelve-character stored phone; any other
// text unchanged.
std::string phone_show(const std::string& d);

}  // namespace tovra
