// The time zone read again when Windows reports a change of it: the C runtime reads the
// zone once, so without this a running program keeps the old zone's hours.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/local_time.h"
#include "platform/window_messages.h"

namespace tovra::testing {
namespace {

TEST(TimeZoneChange, TheZoneIsReadAgainWhenTold) {
  ASSERT_EQ(_putenv_s("TZ", "UTC0"), 0);
  platform::reread_time_zone();
  EXPECT_EQ(platform::local_time(0).tm_hour, 0);
  ASSERT_EQ(_putenv_s("TZ", "AZT-4"), 0);  // Baku, four hours ahead
  platform::reread_time_zone();
  EXPECT_EQ(platform::local_time(0).tm_hour, 4);
  _putenv_s("TZ", "");
  platform::reread_time_zone();
}

TEST(TimeZoneChange, OnlyTheTimeChangeMessageCounts) {
  MSG m{};
  m.message = WM_TIMECHANGE;
  EXPECT_TRUE(platform::is_time_change(&m));
  m.message = WM_SETTINGCHANGE;
  EXPECT_FALSE(platform::is_time_change(&m));
  EXPECT_FALSE(platform::is_time_change(nullptr));
}

}  // namespace
}  // namespace tovra::testing
