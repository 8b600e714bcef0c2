#pragma once
// The program's main window: it owns the one Store of the process, the local web server,
// the background jobs thread and the screens' worker threads, shows the set-up or the
// status screen in its body frame, and carries out the close protocol.
#include <QMainWindow>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "desktop/context.h"
#include "desktop/jobs.h"
#include "desktop/site_gate.h"
#include "desktop/workers.h"
#include "platform/closing_lock.h"
#include "platform/stay_awake.h"
#include "server/server.h"
#include "store/store.h"

class QCloseEvent;
class QFrame;
class QTimer;

namespace tovra::desktop {

class SetupScreen;
class StatusScreen;

// The Store could not be made: the data folder cannot be created or the database file
// cannot be opened. what() is the message for the owner; it names the path.
class StoreOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a start waits for the till's port while another socket still holds it (a copy that
// has just closed, whose connections the system keeps for a while): a new bind every
// `every`, none later than `limit` after the first; then the error box.
struct PortWait {
  std::chrono::milliseconds every{1000};
  std::chrono::milliseconds limit{60000};
};

class App : public QMainWindow {
 public:
  // `hidden`: a hidden start; a configured shop's window is minimised 200 ms after it is
  // built. `deps`: the Store's collaborators (the program passes the real defaults).
  // Throws StoreOpenError when the Store cannot be made.
  explicit App(bool hidden = false, StoreDeps deps = {}, PortWait port_wait = {});
  // Ends the screens, then every thread that uses the Store, then the Store.
  ~App() override;

  // Starts the web server on PORT and the background jobs thread, once. A port still
  // held is bound again on a timer (PortWait), the chip saying so meanwhile; a port that
  // stays held, or any other failure, gets the error box, and the window runs on without
  // a server. True when a server runs on return.
  bool start_server();
  // Whether a start is waiting for the port.
  bool waiting_for_port() const { return waiting_for_port_; }
  // Destroys every widget inside `body`; the frame itself and its layout stay.
  void clear();
  // A card frame inside `parent`, not placed.
  QFrame* card(QWidget* parent);
  // The set-up screen (shop not configured) and the status screen (configured), each in
  // place of whatever the body showed.
  void show_setup();
  void show_main();
  // The screen shown, or null.
  SetupScreen* setup_screen() const;
  StatusScreen* status_screen() const;

  // The close request: true when the window may close. While the server runs it asks
  // first (not while the session may be ending); any answer but yes minimises the window
  // instead. On yes the closing mark is taken, the server stops, the threads that use
  // the Store end (a call to the hosted edition is ended, not waited for) and the closing
  // backup is made. Once that is done (the session's end included) it asks nothing and
  // is true.
  bool on_close();

  // The system asks whether the session may end (the toolkit's commitDataRequest, on
  // Windows WM_QUERYENDSESSION): noted at once, and nothing else. The system gives that
  // question a few seconds and may still cancel the end afterwards, so the close waits
  // for the end itself; until then no question is shown, nobody being there to answer.
  void session_may_end();
  // The end was cancelled (WM_ENDSESSION false): the program goes on serving as before,
  // and a close asks again.
  void session_end_cancelled();
  // The end of the system session (sign-out, shut-down; the toolkit's aboutToQuit, on
  // Windows WM_ENDSESSION true): the close without a question, the shut-down screen
  // saying why it waits, then the window closes. Does nothing once the window has closed.
  void end_session();

  // What the screens are given; tests replace its addresses.
  Context& context() { return ctx_; }

  // The lifetimes the window owns, made in this order and ended last to first.
 private:
  // Taken at the close before the port goes, given back once the Store is closed.
  std::optional<platform::ClosingLock> closing_;

 public:
  Store store;
  std::unique_ptr<Server> server;  // none until start_server succeeds; never reset after
  std::unique_ptr<Jobs> jobs;      // the background jobs, made with the server, ended by the close
  QFrame* body = nullptr;          // the frame the screens draw into (a QVBoxLayout)

 protected:
  void closeEvent(QCloseEvent* e) override;
  // The system's messages the toolkit does not act on (the time zone changed).
  bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

 private:
  // Ends the background jobs and the workers and joins their threads: calls to the hosted
  // edition are ended through the gate (within about a second, however silent the site),
  // so neither waits for the network. Idempotent.
  void end_threads();
  // Makes `screen`, built inside the cleared body, the one shown.
  void show_screen(QWidget* screen);
  // One bind of the port (start_server); true when the server runs.
  bool bind_port();
  // The status screen's chip rewritten at once.
  void show_server_state();
  // What both closes do once they go ahead: the closing mark, the server stopped, the
  // threads ended, the closing backup. Idempotent.
  void close_down();

  std::optional<platform::StayAwake> awake_;  // while the server runs; the UI thread's
  const PortWait port_wait_;
  QTimer* port_timer_ = nullptr;  // the next bind while the port is held
  std::chrono::steady_clock::time_point port_wait_end_;
  bool waiting_for_port_ = false;
  bool closed_ = false;  // the close has been carried out
  bool session_may_end_ = false;  // the system asked whether the session may end
  std::shared_ptr<SiteGate> gate_;  // the Store's way to the hosted edition
  Workers workers_;                 // the screens' link and upload threads
  Context ctx_;
  QWidget* screen_ = nullptr;       // the screen in the body frame
  QPointer<QWidget> leaving_;       // the set-up screen after its success, until it is gone
};

}  // namespace tovra::desktop
