// One toolkit instance per test process, dark as in the program.
#include <QApplication>
#include <gtest/gtest.h>
#include <memory>

#include "desktop/style.h"

namespace {

// Made when the tests run, not when they are only listed.
class Toolkit : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "test_desktop";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    tovra::desktop::set_dark_appearance(*app_);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

// Registered before gtest_main runs the tests.
const auto* const toolkit = ::testing::AddGlobalTestEnvironment(new Toolkit);

}  // namespace
