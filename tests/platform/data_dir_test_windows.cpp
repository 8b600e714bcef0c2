// The default data folder on Windows.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/env.h"
#include "store/paths.h"

namespace tovra {
namespace {

TEST(DataDir, EmptyVariableGivesTheShopFolderOnDriveC) {
  platform::set_env("QX_TOVRA_DIR", "");
  EXPECT_EQ(data_dir(), "C:\\Velmora\\Tovra\\data");
  EXPECT_TRUE(std::filesystem::is_directory("C:\\Velmora\\Tovra\\data"));
  platform::unset_env("QX_TOVRA_DIR");
  EXPECT_EQ(data_dir(), "C:\\Velmora\\Tovra\\data");
}

TEST(DataDir, VariableWithDriveAndBackslashesIsTakenLiterally) {
  platform::set_env("QX_TOVRA_DIR", "C:\\Velmora\\Test Shop\\data");
  EXPECT_EQ(data_dir(), "C:\\Velmora\\Test Shop\\data");
  EXPECT_TRUE(std::filesystem::is_directory("C:\\Velmora\\Test Shop\\data"));
  std::filesystem::remove_all("C:\\Velmora\\Test Shop");
  platform::unset_env("QX_TOVRA_DIR");
}

}  // namespace
}  // namespace tovra
