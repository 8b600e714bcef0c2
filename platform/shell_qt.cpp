// The shell through the widget toolkit, on every platform.
#include <QDesktopServices>
#include <QUrl>

#include "platform/shell.h"

namespace tovra::platform {

void open_url(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

void open_folder(const std::string& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

}  // namespace tovra::platform
