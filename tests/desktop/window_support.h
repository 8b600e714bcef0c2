#pragma once
// Test support for the window's screens: an App on a sandbox data folder, one-shot timers
// fired at once, and widgets read back as the user sees them.
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "tests/desktop/desktop_support.h"
#include "tests/desktop/zbar_decode.h"
#include "tests/support/fixture.h"

class QImage;
class QWidget;

namespace tovra::testing {

// The object of that kind and name inside `root`; a failure of the test when there is none.
template <class W = QWidget>
W* named(const QObject* root, const char* name) {
  W* w = root->findChild<W*>(QString::fromLatin1(name));
  if (!w) ADD_FAILURE() << "nothing named " << name;
  return w;
}

// Runs a one-shot timer's timeout now, as if its time had come.
void fire(QTimer* t);

// The texts zbar reads in the widget as drawn on screen.
std::vector<std::string> decode(QWidget* w);
GreyImage grey(const QImage& img);

// Whether the widget, drawn as on screen, has a pixel of exactly `colour`.
bool shows_colour(QWidget* w, const char* colour);

// Whether every wrapped label inside `w` shows all of its lines.
void expect_wrapped_labels_whole(QWidget* w);

// The number of threads of this process, not counting the toolkit's thread pool.
int app_thread_count();

// A test with a sandbox data folder and a fixed clock, and a window on it.
class ScreenTest : public SandboxTest {
 protected:
  void TearDown() override;
  // Builds the window: the set-up screen for a new data folder, the status screen (with
  // the real start_server on port 8790) for a configured one.
  desktop::App& open(StoreDeps deps = {}, desktop::PortWait port_wait = {});
  std::unique_ptr<desktop::App> app;
};

}  // namespace tovra::testing
