#include "desktop/app.h"

#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "desktop/startup.h"
#include "desktop/style.h"
#include "store/paths.h"

namespace tovra::desktop {

namespace {

// Opens the Store on the data folder, turning a failure into a message naming the path.
Store open_store(StoreDeps deps) {
  const std::string folder = data_dir_path();
  auto database_error = [&](const char* why) {
    return StoreOpenError("Məlumat bazası açıla bilmədi:\n" + (std::filesystem::path(folder) / "tovra.db").string() +
                          "\n\n" + why);
  };
  try {
    return Store("", std::move(deps));
  } catch (const Failure& e) {
    if (std::string(e.type_name()) == "OSError")
      throw StoreOpenError("Məlumat qovluğu yaradıla bilmədi:\n" + folder + "\n\n" + e.what());
    throw database_error(e.what());
  } catch (const std::exception& e) {
    throw database_error(e.what());
  }
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

App::App(bool hidden, StoreDeps deps) : QMainWindow(nullptr), store(open_store(std::move(deps))) {
  setWindowTitle(QString("%1 %2").arg(TITLE, VERSION));
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(BG));
  setPalette(p);
  setAutoFillBackground(true);
  resize(880, 620);
  setMinimumSize(760, 560);
  if (auto icon = asset("qx_tovra.ico")) {
    QIcon i(qs(*icon));
    if (!i.isNull()) setWindowIcon(i);  // an unusable file leaves the toolkit's own icon
  }

  auto* outer = new QWidget(this);
  auto* outer_layout = new QVBoxLayout(outer);
  outer_layout->setContentsMargins(22, 18, 22, 18);
  body = new QFrame(outer);
  auto* body_layout = new QVBoxLayout(body);
  body_layout->setContentsMargins(0, 0, 0, 0);
  body_layout->setSpacing(0);
  outer_layout->addWidget(body);
  setCentralWidget(outer);

  if (store.configured()) {
    start_server();
    show_main();
  } else {
    show_setup();
  }
  if (hidden && store.configured()) QTimer::singleShot(200, this, [this] { showMinimized(); });
}

App::~App() = default;

bool App::start_server() {
  if (server) return true;
  try {
    server = std::make_unique<Server>(store, PORT);
    server->start();
  } catch (const std::system_error& e) {
    server.reset();
    QMessageBox::critical(this, TITLE,
                          QString("Server açılmadı (port %1 məşğuldur?):\n%2").arg(PORT).arg(qs(e.code().message())));
    return false;
  }
  jobs = std::make_unique<Jobs>(Jobs::Steps{
      [this] { store.push_site(VERSION); },
      [this] { backup_if_due(store); },
  });
  jobs->start();
  return true;
}

void App::clear() {
  for (QWidget* w : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
  // Spacers and nested layouts a screen left in the body's layout go with its widgets.
  while (QLayoutItem* item = body->layout()->takeAt(0)) delete item;
}

QFrame* App::card(QWidget* parent) { return make_card(parent); }

bool App::on_close() {
  if (server) {
    auto answer = QMessageBox::question(
        this, TITLE,
        "Proqram bağlansa telefon və planşetlər satış edə bilməyəcək.\n\n"
        "Bağlansın? (\"Xeyr\" — pəncərə kiçildilir)",
        QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) {
      showMinimized();
      return false;
    }
  }
  try {
    if (server) server->stop();
    store.backup();
  } catch (...) {
    // The window closes in any case.
  }
  return true;
}

void App::closeEvent(QCloseEvent* e) {
  if (on_close())
    e->accept();
  else
    e->ignore();
}

}  // namespace tovra::desktop
