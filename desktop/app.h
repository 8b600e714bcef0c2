#pragma once
// The program's main window: the one Store of the process, the local web server with the
// background jobs thread, the body frame the screens draw into, and the close protocol.
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/jobs.h"
#include "server/server.h"
#include "store/store.h"

class QCloseEvent;
class QComboBox;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tovra::desktop {

template <class T>
class OneShot;

// What a link attempt's worker hands over: the result record of link_site, or the text
// of its failure.
struct LinkOutcome {
  std::optional<Json> r;
  std::string e;
};

// The Store could not be made: the data folder cannot be created or the database file
// cannot be opened. what() is the message for the owner; it names the path.
class StoreOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class App : public QMainWindow {
 public:
  // `hidden`: a hidden start; a configured shop's window is minimised 200 ms after it is
  // built. `deps`: the Store's collaborators (the program passes the real defaults).
  // Throws StoreOpenError when the Store cannot be made.
  explicit App(bool hidden = false, StoreDeps deps = {});
  ~App() override;

  // Starts the web server on PORT and the background jobs thread, once. True when a
  // server runs afterwards; false, after the error box, when the port cannot be opened.
  bool start_server();
  // Destroys every widget inside `body`; the frame itself and its layout stay.
  void clear();
  // A card frame inside `parent`, not placed.
  QFrame* card(QWidget* parent);

  // ---- The set-up screen (shop not configured).
  void show_setup();
  // Links the shop to its hosted account on a worker thread (button and Return in the
  // password entry); ignored while an attempt runs.
  void go();
  // Looks at an attempt's hand-over now and every 200 ms until it holds the outcome.
  void poll(std::shared_ptr<OneShot<LinkOutcome>> box);
  // Sets the shop up on this PC alone, on the UI thread.
  void go_local();
  // After either way succeeded: the server and the status screen, without a restart.
  void setup_done(const QString& text);

  // ---- The status screen (shop configured).
  void show_main();
  // The phone card: redrawn when the list of addresses changes; every 10 s.
  void _show_urls();
  // The QR code of `url` in qr_lbl, or the failure text.
  void _draw_qr(const std::string& url);
  // The chip and the side cards' texts; every 4 s.
  void refresh();
  // Makes `u` the address in the QR code and remembers it.
  void pick(const std::string& u);
  // The actions of the status screen's buttons.
  void test_print();
  void push_now();
  void relink();
  void do_backup();

  // The close request: true when the window may close. While the server runs it asks
  // first; any answer but yes minimises the window instead.
  bool on_close();

  // The fields the screens share, in the order they are destroyed last to first.
  Store store;
  std::unique_ptr<Server> server;  // none until start_server succeeds; never reset after
  std::unique_ptr<Jobs> jobs;      // the background jobs, made with the server
  QFrame* body = nullptr;          // the frame the screens draw into (a QVBoxLayout)

  // Set-up screen widgets; null once the screen is gone.
  QPointer<QLineEdit> link_ph, link_pw;  // card 1: the hosted account's phone and password
  QPointer<QPushButton> btn;             // card 1: "Bağla və köçür"
  QPointer<QLabel> msg;                  // card 1: progress and refusals
  QPointer<QLineEdit> e_biz, e_own, e_ph, e_pw, e_pin;
  QPointer<QLabel> msg2;  // card 2: refusals

  // Status screen widgets and state.
  QPointer<QLabel> chip, qr_lbl, url_lbl, url_hint, today_lbl, dev_lbl, net_lbl, bk_lbl;
  QPointer<QWidget> url_box;
  QPointer<QComboBox> pr_menu;
  QPointer<QCheckBox> auto_switch;
  std::string pr_var;  // the printer menu's current entry
  bool auto_var = false;  // the autostart switch
  std::optional<std::vector<std::string>> _urls_shown;  // as last drawn; none before
  std::optional<QPixmap> _qr;                           // the QR code qr_lbl shows
  QTimer* refresh_timer = nullptr;  // one-shot, 4 s; re-armed by every pass
  QTimer* urls_timer = nullptr;     // one-shot, 10 s; re-armed by every pass
  // The addresses phones reach a running server at (Server::urls unless replaced).
  std::function<std::vector<std::string>(const Server&)> urls_of = [](const Server& s) { return s.urls(); };

 protected:
  void closeEvent(QCloseEvent* e) override;
};

}  // namespace tovra::desktop
