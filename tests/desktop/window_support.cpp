#include "tests/desktop/window_support.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTimerEvent>
#include <QWidget>
#include <filesystem>
#include <fstream>

namespace tovra::testing {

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

void expect_wrapped_labels_whole(QWidget* w) {
  for (QLabel* l : w->findChildren<QLabel*>()) {
    if (!l->wordWrap() || l->text().isEmpty()) continue;
    EXPECT_GE(l->height(), l->heightForWidth(l->width())) << "cut short: " << l->text().toStdString();
  }
}

int app_thread_count() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string name;
    std::getline(f, name);
    if (name != "Thread (pooled)") ++n;  // the toolkit's own idle pool comes and goes
  }
  return n;
}

void ScreenTest::TearDown() {
  app.reset();
  SandboxTest::TearDown();
}

desktop::App& ScreenTest::open(StoreDeps deps, desktop::PortWait port_wait) {
  app = std::make_unique<desktop::App>(false, std::move(deps), port_wait);
  return *app;
}

}  // namespace tovra::testing
