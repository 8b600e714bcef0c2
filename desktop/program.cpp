#include "desktop/program.h"

#include <QApplication>
#include <cstdio>
#include <string>

#include "desktop/app.h"
#include "desktop/boxes.h"
#include "desktop/startup.h"
#include "desktop/style.h"
#include "platform/app_identity.h"
#include "platform/closing_lock.h"
#include "platform/running_mark.h"

namespace tovra::desktop {

namespace {

// `text` on one line: line breaks become blanks.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

int run(int argc, char** argv) {
  platform::hold_running_mark();  // the installer waits for the program to be closed
  platform::register_app_identity();
  const bool hidden = hidden_start(argc, argv);
  int status = 0;
  {
    // The toolkit gets the program path alone: the program reads "--gizli" and nothing
    // else from its command line, so no argument changes the window's look or platform.
    static int qt_argc = 1;
    static char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("qx_tovra"), nullptr};
    QApplication qapp(qt_argc, qt_argv);
    set_dark_appearance(qapp);
    status = start(hidden);
  }
  // The window, its Store and every thread that used it are gone: the process ends
  // normally.
  return status;
}

int start(bool hidden, StoreDeps deps) {
  deps.report_book_in_background = true;
  if (port_busy(PORT)) {
    if (hidden) return 0;
    try {
      open_kassa();
    } catch (const std::exception& e) {
      // The profile folder cannot be made or the browser cannot be started.
      std::fprintf(stderr, "qx_tovra: %s\n", one_line("kassa açılmadı: " + std::string(e.what())).c_str());
      return 1;
    }
    return 0;
  }
  // A copy that is closing has let the port go but may still be closing its database.
  platform::wait_closed(closing_mark_path(), CLOSING_WAIT);
  std::unique_ptr<App> window;
  try {
    window = std::make_unique<App>(hidden, std::move(deps));
  } catch (const StoreOpenError& e) {
    tell(nullptr, QMessageBox::Critical, QString::fromStdString(e.what()));
    return 1;
  }
  window->show();
  return QApplication::exec();
}

}  // namespace tovra::desktop
