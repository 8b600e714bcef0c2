#pragma once
// The program's main window: the one Store of the process, the local web server with the
// background jobs thread, the body frame the screens draw into, and the close protocol.
#include <QMainWindow>
#include <memory>
#include <stdexcept>
#include <string>

#include "desktop/jobs.h"
#include "server/server.h"
#include "store/store.h"

class QCloseEvent;
class QFrame;

namespace tovra::desktop {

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

  // The set-up screen (shop not configured) and the status screen.
  void show_setup();
  void show_main();

  // The close request: true when the window may close. While the server runs it asks
  // first; any answer but yes minimises the window instead.
  bool on_close();

  // The fields the screens share, in the order they are destroyed last to first.
  Store store;
  std::unique_ptr<Server> server;  // none until start_server succeeds; never reset after
  std::unique_ptr<Jobs> jobs;      // the background jobs, made with the server
  QFrame* body = nullptr;          // the frame the screens draw into (a QVBoxLayout)

 protected:
  void closeEvent(QCloseEvent* e) override;
};

}  // namespace tovra::desktop
