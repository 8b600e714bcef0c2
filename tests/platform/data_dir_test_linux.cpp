// The default data folder on Linux: the XDG data folder.
#include <gtest/gtest.h>

#include "common/paths.h"
#include "platform/env.h"
#include "tests/support/fixture.h"

namespace tovra {
namespace {

TEST(DataDir, EmptyVariableGivesTheXdgDefault) {
  testing::TempDir tmp;
  platform::set_env("QX_TOVRA_DIR", "");
  platform::set_env("XDG_DATA_HOME", tmp.str());
  EXPECT_EQ(data_dir(), tmp.str() + "/Velmora/Tovra/data");
  platform::unset_env("XDG_DATA_HOME");
  platform::unset_env("QX_TOVRA_DIR");
}

}  // namespace
}  // namespace tovra
