#pragma once
// Support for the window tests: answering message boxes, letting the event loop run,
// and starting the real program.
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tovra::testing {

// Answers every message box that opens while it lives with `answer` (a box without
// that button is closed, as with Escape), recording the title and text of each. A box
// is never left hanging.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer);
  struct Box {
    QString title, text;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<QString> buttons;  // the captions, in the box's order
  };
  std::vector<Box> boxes;

 private:
  QMessageBox::StandardButton answer_;
  QTimer timer_;
};

// Runs the event loop until `done` holds or `limit` passes; whether it held.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Runs the event loop for `ms`.
void pump(std::chrono::milliseconds ms);

// A child process of the test, ended when the object goes.
struct Child {
  explicit Child(int p) : pid(p) {}
  Child(Child&& o) noexcept : pid(o.pid) { o.pid = -1; }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { kill(); }
  int pid = -1;
  // Waits up to `limit` for the exit; the exit status, nothing when still running.
  std::optional<int> wait(std::chrono::milliseconds limit);
  // Ends the process (SIGTERM, then SIGKILL) and reaps it.
  void kill();
};

// Starts `program` with `args` and the test's environment changed by `env` (an empty
// value removes the variable); `keep_fd`, when not negative, stays open in the child.
Child spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int keep_fd = -1);

// Whether 127.0.0.1:8790 answers /ping with status 200.
bool ping_ok(int port = 8790);

// A shell script at `path` that runs `body`, made executable.
void write_script(const std::string& path, const std::string& body);
// The whole content of a file, nothing when it does not exist.
std::optional<std::string> read_text(const std::string& path);

}  // namespace tovra::testing
