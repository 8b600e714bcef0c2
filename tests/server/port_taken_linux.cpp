/*
 * Accepts a refused bind on Linux by one exact code and message.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/server/port_taken.h"

namespace tovra::testing {

void expect_port_taken(const std::system_error& e) {
  EXPECT_EQ(e.code().value(), EADDRINUSE);
  // The system's wording follows the "bind: " prefix, so a change in either fails.
  EXPECT_EQ(std::string(e.what()), "bind: Address already in use");
}

}  // namespace tovra::testing
