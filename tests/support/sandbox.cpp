/*
 * Gives each test its own folder, data variable and clock; the Store is opened only when store()
 * is first called. TearDown() closes the Store before it removes the clock, the variable and the
 * folder.
 */
#include "tests/support/sandbox.h"
#include "platform/env.h"

#include <cstdlib>
#include <random>

namespace tovra::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (;;) {
    path_ = fs::temp_directory_path() / ("tovra-test-" + std::to_string(rd()) + std::to_string(rd()));
    // False means the name already exists, so another is tried; other errors throw.
    if (fs::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the folder, which would block its removal. The error
  // codes keep the destructor from throwing.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

double local_epoch(const std::string& time_text) {
  auto t = parse_time_text(time_text);
  if (!t) throw std::invalid_argument("not a time text: " + time_text);
  return static_cast<double>(*t);
}

void StoreTest::SetUp() {
  dir_ = std::make_unique<TempDir>();
  tovra::platform::set_env("QX_TOVRA_DIR", (dir_->path() / "data").string());
  clock_ = std::make_shared<ManualClock>(local_epoch("2025-03-10 09:03:07"));
  set_clock(clock_);
}

void StoreTest::TearDown() {
  store_.reset();
  set_clock(nullptr);
  tovra::platform::unset_env("QX_TOVRA_DIR");
  dir_.reset();
}

Store& StoreTest::store(StoreDeps deps) {
  // `deps` counts only for the call that builds the Store; later calls ignore it, so use reopen()
  // to change it.
  if (!store_) store_ = std::make_unique<Store>("", std::move(deps));
  return *store_;
}

void StoreTest::reopen(StoreDeps deps) {
  // The old Store is closed before the new one opens on the same folder.
  store_.reset();
  store_ = std::make_unique<Store>("", std::move(deps));
}

void StoreTest::set_time(const std::string& time_text) { clock_->set(local_epoch(time_text)); }

}  // namespace tovra::testing
