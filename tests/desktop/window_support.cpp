#include "tests/desktop/window_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimerEvent>
#include <QWidget>
#include <filesystem>

namespace tovra::testing {

BoxCatcher::BoxCatcher(QMessageBox::StandardButton answer) {
  timer_.setInterval(10);
  QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    boxes.push_back({box->icon(), box->windowTitle(), box->text()});
    QAbstractButton* b = box->button(answer);
    if (!b) b = box->button(QMessageBox::Ok);
    if (b)
      b->click();
    else
      box->reject();
  });
  timer_.start();
}

BoxCatcher::~BoxCatcher() { timer_.stop(); }

bool wait_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

void fire(QTimer* t) {
  ASSERT_TRUE(t->isActive()) << "the timer is not armed";
  QTimerEvent ev(t->timerId());
  QCoreApplication::sendEvent(t, &ev);
}

GreyImage grey(const QImage& img) {
  QImage g = img.convertToFormat(QImage::Format_Grayscale8);
  GreyImage out;
  out.width = g.width();
  out.height = g.height();
  out.pixels.resize(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < g.height(); ++y)
    std::copy_n(g.constScanLine(y), out.width, out.pixels.begin() + static_cast<ptrdiff_t>(y) * out.width);
  return out;
}

std::vector<std::string> decode(QWidget* w) { return zbar_decode(grey(w->grab().toImage())); }

bool shows_colour(QWidget* w, const char* colour) {
  const QRgb want = QColor(colour).rgb();
  QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    for (int x = 0; x < img.width(); ++x)
      if ((row[x] & 0xffffff) == (want & 0xffffff)) return true;
  }
  return false;
}

int thread_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

void WindowTest::TearDown() {
  app.reset();
  StoreTest::TearDown();
}

desktop::App& WindowTest::open(StoreDeps deps) {
  app = std::make_unique<desktop::App>(false, std::move(deps));
  return *app;
}

}  // namespace tovra::testing
