#pragma once
// Test support: every test gets a fresh data folder and, when it asks, a fixed clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/clock.h"
#include "store/store.h"

namespace tovra::testing {

// A fresh temporary folder, removed again at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Epoch seconds of a local time text ("2025-03-10 09:03:07").
double local_epoch(const std::string& time_text);

// A test with its own data folder (QX_TOVRA_DIR) and a fixed, movable clock.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds (or rebuilds) the Store on the sandbox folder.
  Store& store(StoreDeps deps = {});
  void reopen(StoreDeps deps = {});
  void set_time(const std::string& time_text);
  void advance(double seconds) { clock_->advance(seconds); }

  std::unique_ptr<TempDir> dir_;
  std::shared_ptr<ManualClock> clock_;
  std::unique_ptr<Store> store_;
};

}  // namespace tovra::testing
