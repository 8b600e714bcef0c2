// Backups while another program holds the dated copy open without letting it be
// replaced, as a resident virus scanner or a copy program does: a short hold is waited
// out, a long one fails in Windows' own words and leaves the last good copy.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/api_error.h"
#include "tests/setup/owner_fixture.h"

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
  // Holds `p` open, sharing read and write but not delete, for `how_long`.
  std::thread hold(const fs::path& p, std::chrono::milliseconds how_long) {
    HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    return std::thread([h, how_long] {
      std::this_thread::sleep_for(how_long);
      CloseHandle(h);
    });
  }
};

TEST_F(HeldBackup, AShortHoldIsWaitedOut) {
  earlier_copy();
  std::thread holder = hold(dated(), 300ms);
  try {
    store().backup();
  } catch (const Failure& e) {
    ADD_FAILURE() << e.what();
  }
  holder.join();
  EXPECT_EQ(store().meta("last_backup"), "2025-03-10 09:03:07");
  EXPECT_GT(fs::file_size(dated()), 9u) << "the new copy took the old one's place";
}

TEST_F(HeldBackup, ALongHoldFailsClearlyAndKeepsTheLastGoodCopy) {
  earlier_copy();
  store().set_meta("last_backup", "2025-03-10 08:00:00");
  std::thread holder = hold(dated(), 5s);
  std::string failure;
  try {
    store().backup();
  } catch (const Failure& e) {
    EXPECT_EQ(e.kind(), FailureKind::os);
    failure = e.what();
  }
  holder.join();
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
