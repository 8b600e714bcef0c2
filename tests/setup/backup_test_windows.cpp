// Backups while another program holds the dated copy open without letting it be
// replaced, as a resident virus scanner or a copy program does: a short hold is waited
// out, a long one fails in Windows' own words and leaves the last good copy.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/api_error.h"
#include "tests/setup/owner_fixture.h"
#include "tests/support/held_file_windows.h"

namespace tovra::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HeldBackup : public OwnerTest {
 protected:
  fs::path dated() { return fs::path(store().data_dir()) / "backups" / "tovra_20250310.db"; }
  // Today's earlier copy, "last good" inside.
  void earlier_copy() {
    fs::create_directories(dated().parent_path());
    std::ofstream(dated()) << "last good";
  }
};

TEST_F(HeldBackup, AShortHoldIsWaitedOut) {
  earlier_copy();
  {
    HeldFile held(dated(), 300ms);
    try {
      store().backup();
    } catch (const Failure& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 09:03:07");
  EXPECT_GT(fs::file_size(dated()), 9u) << "the new copy took the old one's place";
}

TEST_F(HeldBackup, ALongHoldFailsClearlyAndKeepsTheLastGoodCopy) {
  earlier_copy();
  store().set_meta("last_backup", "2025-03-10 08:00:00");
  std::string failure;
  {
    HeldFile held(dated(), 5s);
    try {
      store().backup();
    } catch (const Failure& e) {
      EXPECT_EQ(e.kind(), FailureKind::os);
      failure = e.what();
    }
  }
  EXPECT_EQ(failure.rfind("backup copy cannot be put in place: ", 0), 0u) << failure;
  EXPECT_NE(failure.find("MoveFileEx failed ("), std::string::npos) << failure;
  std::ifstream in(dated());
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "last good");
  EXPECT_FALSE(fs::exists(dated().string() + ".part")) << "the unplaced copy is removed";
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 08:00:00");
}

}  // namespace
}  // namespace tovra::testing
