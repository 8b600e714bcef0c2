/*
 * Support for desktop tests: answering message boxes, waiting without freezing the window, and
 * running child programs. Waits turn the Qt event loop in short slices, so timers and queued
 * signals of the tested window still run. A Child from spawn must be reaped through wait, which
 * kill also uses.
 */
#include "tests/desktop/desktop_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/server/server_fixture.h"

extern char** environ;

namespace tovra::testing {

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
  timer_.setInterval(5);
  // A modal box runs its own event loop, so this timer fires while the tested call is still
  // blocked on the question.
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    std::vector<QString> captions;
    for (QAbstractButton* b : box->buttons()) captions.push_back(b->text());
    // Recorded before answering, because the box may be gone once its caller resumes.
    boxes.push_back({box->windowTitle(), box->text(), box->parentWidget(), box->icon(), captions});
    // A box without the expected button is rejected, so it cannot block the test.
    QAbstractButton* b = box->button(answer_);
    if (b)
      b->click();
    else
      box->reject();
  });
  timer_.start();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so even a zero limit gets one check.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void pump(std::chrono::milliseconds ms) {
  wait_until([] { return false; }, ms);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      // The system may reuse a reaped number; -1 turns a later kill into a no-op.
      pid = -1;
      // Exit code 3 gives 3, while death by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::kill() {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (!wait(std::chrono::seconds(5))) {
    ::kill(pid, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

Child spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env, int keep_fd) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    // An empty value removes an inherited variable instead of setting it to nothing.
    if (v.empty())
      vars.erase(k);
    else
      vars[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  // These pointers reach into env_text, which must not grow or go away before posix_spawn.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (keep_fd >= 0) {
    // Clears close-on-exec, so the program inherits the descriptor.
    posix_spawn_file_actions_adddup2(&fa, keep_fd, keep_fd + 100);
    // The detour, such as 5 to 105 and back to 5, is needed because a plain dup2 onto the same
    // number leaves the flag set.
    posix_spawn_file_actions_adddup2(&fa, keep_fd + 100, keep_fd);
    posix_spawn_file_actions_addclose(&fa, keep_fd + 100);
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + program);
  return Child{pid};
}

bool ping_ok(int port) {
  try {
    return get(port, "/ping", "GET", {}).status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

void write_script(const std::string& path, const std::string& body) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of this statement, so the script is complete before it
  // becomes executable.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::optional<std::string> read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  // A file that can't be opened gives nullopt, an empty one an empty string.
  if (!f) return std::nullopt;
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace tovra::testing
