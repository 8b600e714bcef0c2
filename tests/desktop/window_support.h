#pragma once
// Test support for the window: an App on a sandbox data folder, message boxes caught and
// answered, one-shot timers fired at once, and widgets read back as the user sees them.
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "tests/desktop/zbar_decode.h"
#include "tests/support/sandbox.h"

class QImage;
class QWidget;

namespace tovra::testing {

// A box the window showed, as the user saw it.
struct SeenBox {
  QMessageBox::Icon icon;
  QString title;
  QString text;
};

// While alive, answers every message box the window opens: records it and presses OK
// (or the given answer for questions).
class BoxCatcher {
 public:
  explicit BoxCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok);
  ~BoxCatcher();
  std::vector<SeenBox> boxes;

 private:
  QTimer timer_;
};

// Processes events until `done` holds or `ms` pass; whether it holds.
bool wait_until(const std::function<bool()>& done, int ms = 5000);

// Runs a one-shot timer's timeout now, as if its time had come.
void fire(QTimer* t);

// The texts zbar reads in the widget as drawn on screen.
std::vector<std::string> decode(QWidget* w);
GreyImage grey(const QImage& img);

// Whether the widget, drawn as on screen, has a pixel of exactly `colour`.
bool shows_colour(QWidget* w, const char* colour);

// The number of threads of this process.
int thread_count();

// A test with a sandbox data folder and a fixed clock, and a window on it.
class WindowTest : public StoreTest {
 protected:
  void TearDown() override;
  // Builds the window: the set-up screen for a new data folder, the status screen (with
  // the real start_server on port 8790) for a configured one.
  desktop::App& open(StoreDeps deps = {});
  std::unique_ptr<desktop::App> app;
};

}  // namespace tovra::testing
