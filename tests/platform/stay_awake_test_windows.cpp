// Keeping the PC awake while serving, as the system itself reports this thread's state:
// SetThreadExecutionState gives back the state it replaces, so setting a state and
// reading what it replaced shows what the object asked for.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>

#include "platform/stay_awake.h"

namespace tovra::testing {
namespace {

// This thread's state now; it is set again to the same, so nothing changes.
EXECUTION_STATE state_now(EXECUTION_STATE expected) { return SetThreadExecutionState(expected); }

TEST(StayAwake, TheSystemIsRequiredWhileHeldAndNotTheDisplay) {
  std::optional<platform::StayAwake> awake(std::in_place);
  EXPECT_TRUE(awake->taken());
  EXPECT_EQ(state_now(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  awake.reset();
  EXPECT_EQ(state_now(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS)) << "given back: idle sleep again";
}

}  // namespace
}  // namespace tovra::testing
