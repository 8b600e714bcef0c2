// The mark Windows' own Startup switches leave beside the Run value.
#include <gtest/gtest.h>

#include "platform/autostart.h"

namespace tovra::testing {
namespace {

TEST(StartupApproved, OnlyAFirstByteOfThreeSaysOff) {
  const std::pair<std::string, bool> cases[] = {
      {std::string("\x03\0\0\0\x10\x20\x30\x40\x50\x60\x70\x01", 12), true},
      {std::string("\x02\0\0\0\0\0\0\0\0\0\0\0", 12), false},
      {std::string("\x06\0\0\0\0\0\0\0\0\0\0\0", 12), false},
      {std::string("\x03", 1), true},
      {"", false},
      {std::string("\0\x03", 2), false},
  };
  for (const auto& [data, off] : cases) EXPECT_EQ(platform::startup_approved_says_off(data), off) << data.size();
}

}  // namespace
}  // namespace tovra::testing
