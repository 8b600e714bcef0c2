#pragma once

namespace tovra {
// The schema script, run on every start: creates what is missing, leaves the rest.
extern const char* const SCHEMA;
}
