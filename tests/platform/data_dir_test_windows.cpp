// The default data folder on Windows.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/paths.h"
#include "platform/env.h"
#include "store/store.h"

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

// A shop folder outside the code page (an Azerbaijani user's): the variable is read wide
// and the folder made under its own name, and the Store's database with it.
TEST(DataDir, AVariableOutsideTheCodePageNamesItsOwnFolder) {
  const std::string dir = "C:\\Velmora\\Dükən Rəşad ğ\\data";
  const std::wstring wide = L"C:\\Velmora\\D\u00fck\u0259n R\u0259\u015fad \u011f\\data";
  platform::set_env("QX_TOVRA_DIR", dir);
  EXPECT_EQ(data_dir(), dir);
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(wide)));
  {
    Store st;
    EXPECT_EQ(st.db_path(), dir + "\\tovra.db");
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(wide) / L"tovra.db"));
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(wide) / L"img"));
  std::filesystem::remove_all(std::filesystem::path(wide).parent_path());
  platform::unset_env("QX_TOVRA_DIR");
}

}  // namespace
}  // namespace tovra
