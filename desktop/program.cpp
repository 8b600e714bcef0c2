#include "desktop/program.h"

#include <QApplication>
#include <QMessageBox>

#include "desktop/app.h"
#include "desktop/startup.h"
#include "desktop/style.h"
#include "platform/app_identity.h"

namespace tovra::desktop {

int run(int argc, char** argv) {
  platform::register_app_identity();
  const bool hidden = hidden_start(argc, argv);
  // The toolkit gets the program path alone: the program reads "--gizli" and nothing
  // else from its command line, so no argument changes the window's look or platform.
  static int qt_argc = 1;
  static char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("qx_tovra"), nullptr};
  QApplication qapp(qt_argc, qt_argv);
  set_dark_appearance(qapp);
  return start(hidden);
}

int start(bool hidden) {
  if (port_busy(PORT)) {
    if (!hidden) open_kassa();
    return 0;
  }
  std::unique_ptr<App> window;
  try {
    window = std::make_unique<App>(hidden);
  } catch (const StoreOpenError& e) {
    QMessageBox::critical(nullptr, TITLE, QString::fromStdString(e.what()));
    return 1;
  }
  window->show();
  return QApplication::exec();
}

}  // namespace tovra::desktop
