#include "desktop/app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QSessionManager>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "common/api_error.h"
#include "common/paths.h"
#include "desktop/boxes.h"
#include "desktop/setup_screen.h"
#include "desktop/startup.h"
#include "desktop/status_screen.h"
#include "desktop/style.h"
#include "platform/local_time.h"
#include "platform/shutdown_reason.h"
#include "platform/utf8_path.h"
#include "platform/window_messages.h"

namespace tovra::desktop {

namespace {

// The Store's collaborators with its calls to the hosted edition passing a gate the
// window can close.
StoreDeps gated(StoreDeps deps) {
  deps.site = std::make_shared<SiteGate>(deps.site ? deps.site : cloud::make_curl_transport());
  return deps;
}

// Opens the Store on the data folder, turning a failure into a message naming the path.
Store open_store(StoreDeps deps) {
  const std::string folder = data_dir_path();
  auto database_error = [&](const char* why) {
    return StoreOpenError("Məlumat bazası açıla bilmədi:\n" +
                          platform::utf8_of(platform::path_from_utf8(folder) / "tovra.db") +
                          "\n\n" + why);
  };
  try {
    return Store("", gated(std::move(deps)));
  } catch (const Failure& e) {
    if (e.kind() == FailureKind::os)
      throw StoreOpenError("Məlumat qovluğu yaradıla bilmədi:\n" + folder + "\n\n" + e.what());
    throw database_error(e.what());
  } catch (const std::exception& e) {
    throw database_error(e.what());
  }
}

// Whether something accepts on the loopback at `port`; false when that cannot be asked.
bool listens_on(int port) {
  try {
    return port_busy(port);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

App::App(bool hidden, StoreDeps deps, PortWait port_wait)
    : QMainWindow(nullptr),
      store(open_store(std::move(deps))),
      port_wait_(port_wait),
      gate_(std::static_pointer_cast<SiteGate>(store.deps().site)),
      ctx_{store, server, workers_, waiting_for_port_} {
  port_timer_ = new QTimer(this);
  port_timer_->setSingleShot(true);
  connect(port_timer_, &QTimer::timeout, this, [this] { bind_port(); });
  // Sign-out and shut-down: the session's end asks the windows to close, and nobody is
  // there to answer the close's question.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { session_may_end(); });
  connect(qApp, &QCoreApplication::aboutToQuit, this, &App::end_session);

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

App::~App() {
  // The screens first, so that no timer or poll of theirs runs on; then every thread
  // that uses the Store, then the server's; the Store goes last, with the members.
  delete leaving_;
  clear();
  end_threads();
  server.reset();
}

bool App::start_server() {
  if (server || waiting_for_port_ || closed_) return server != nullptr;
  port_wait_end_ = std::chrono::steady_clock::now() + port_wait_.limit;
  return bind_port();
}

bool App::bind_port() {
  waiting_for_port_ = false;
  auto s = std::make_unique<Server>(store, PORT);
  try {
    s->start();
  } catch (const std::system_error& e) {
    // Refused as not allowed: another socket holds the port exclusively (a copy still
    // closing, or one bound and not yet listening) or Windows keeps it for itself. Only
    // the wait tells them apart; once it has run out with nothing listening, the box
    // names the ranges Windows excludes.
    if (port_held(e) && std::chrono::steady_clock::now() + port_wait_.every <= port_wait_end_) {
      waiting_for_port_ = true;
      port_timer_->start(port_wait_.every);
      show_server_state();
      return false;
    }
    show_server_state();
    const bool forbidden = bind_forbidden(e) && !listens_on(PORT);
    tell(this, QMessageBox::Critical, qs(server_failure_text(PORT, e.code().message(), forbidden)));
    return false;
  }
  server = std::move(s);
  // From the UI thread, which also gives it back at the close.
  awake_.emplace();
  jobs = std::make_unique<Jobs>(Jobs::Steps{
      [this] { store.push_site(VERSION); },
      [this] { backup_if_due(store); },
  });
  jobs->start();
  show_server_state();
  return true;
}

void App::show_server_state() {
  if (StatusScreen* s = status_screen()) s->refresh();
}

void App::clear() {
  for (QWidget* w : body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete w;
  // Spacers and nested layouts a screen left in the body's layout go with its widgets.
  while (QLayoutItem* item = body->layout()->takeAt(0)) delete item;
  screen_ = nullptr;
}

QFrame* App::card(QWidget* parent) { return make_card(parent); }

void App::show_screen(QWidget* screen) {
  screen_ = screen;
  body->layout()->addWidget(screen);
}

void App::show_setup() {
  clear();
  show_screen(new SetupScreen(ctx_, [this] {
    // Called from the set-up screen's own handler: out of the window now, destroyed
    // once that handler has returned.
    leaving_ = screen_;
    screen_ = nullptr;
    leaving_->hide();
    leaving_->setParent(nullptr);
    leaving_->deleteLater();
    start_server();  // waits for a held port, or its own error box; the status screen follows anyway
    show_main();
  }, body));
}

void App::show_main() {
  clear();
  show_screen(new StatusScreen(ctx_, body));
}

SetupScreen* App::setup_screen() const { return dynamic_cast<SetupScreen*>(screen_); }
StatusScreen* App::status_screen() const { return dynamic_cast<StatusScreen*>(screen_); }

void App::end_threads() {
  if (jobs) jobs->stop();  // before the gate: the push it ends starts no backup after it
  gate_->close();
  workers_.join_all();
  jobs.reset();  // wakes its pause; a push in progress ends with the gate
}

bool App::on_close() {
  if (closed_) return true;
  if (server && !session_may_end_) {
    const bool yes = ask(this,
                         "Proqram bağlansa telefon və planşetlər satış edə bilməyəcək.\n\n"
                         "Bağlansın? (\"Xeyr\" — pəncərə kiçildilir)");
    if (closed_) return true;  // the session ended while the question was open
    if (!yes) {
      showMinimized();
      return false;
    }
  }
  close_down();
  return true;
}

void App::session_may_end() { session_may_end_ = true; }

void App::session_end_cancelled() { session_may_end_ = false; }

void App::end_session() {
  if (closed_) return;
  session_may_end_ = true;
  close_down();
  close();  // without a question now; the toolkit ends with its last window
}

void App::close_down() {
  if (closed_) return;
  closed_ = true;
  // At the session's end the shut-down screen names what the program still does,
  // instead of offering to end it mid-copy.
  std::optional<platform::ShutdownReason> reason;
  if (session_may_end_)
    reason.emplace(static_cast<std::uintptr_t>(winId()), "Velmora Tovra satışları saxlayır və ehtiyat nüsxə çıxarır");
  port_timer_->stop();
  waiting_for_port_ = false;
  try {
    // A new start finds the port free from here on: it waits for this mark, given back
    // only once the database is closed.
    closing_.emplace(closing_mark_path());
  } catch (const std::exception&) {
    // No mark: the close goes on all the same.
  }
  try {
    if (server) server->stop();
    end_threads();  // the closing backup is the last write of this run
    store.backup();
  } catch (...) {
    // The window closes in any case.
  }
  awake_.reset();
}

bool App::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
  // The C runtime keeps the time zone it read first; the receipts' and reports' local
  // times follow a change the owner makes while the program runs.
  if (platform::is_time_change(message)) platform::reread_time_zone();
  if (platform::is_session_end_cancelled(message)) session_end_cancelled();
  return QMainWindow::nativeEvent(type, message, result);
}

void App::closeEvent(QCloseEvent* e) {
  if (on_close())
    e->accept();
  else
    e->ignore();
}

}  // namespace tovra::desktop
