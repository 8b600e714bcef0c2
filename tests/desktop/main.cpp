// The window tests need one toolkit application for the whole program, made before any
// widget and with the window's own appearance.
#include <gtest/gtest.h>

#include <QApplication>

#include "desktop/style.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Offscreen unless told otherwise: the build lists the tests on a machine without a display.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  tovra::desktop::set_dark_appearance(app);
  return RUN_ALL_TESTS();
}
