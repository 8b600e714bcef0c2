// The close of the window: the time from the answer "Bəli" to the end of the process,
// with the background cycle's push waiting on a loopback hosted edition that never
// answers (the real client, its 20 s time-out), against the same close when the
// connection is refused at once. Each run
// is a process of its own on a configured shop with a sale waiting for upload, serving
// on the till's port 8790 (which must be free); the process answers the question itself
// and reports the moment of the answer, the parent takes the moment of the exit.
//
//   bench_desktop_close [runs]   (5 of each; offscreen unless QT_QPA_PLATFORM is set)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/app.h"
#include "desktop/program.h"
#include "desktop/startup.h"
#include "desktop/style.h"
#include "store/meta_keys.h"
#include "tests/seed/seed.h"

using namespace tovra;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// The hosted edition on loopback, reached by the real client: a socket that listens and
// never reads (each connection completes in its queue and waits for a reply for ever),
// or a port with nothing behind it (refused at once).
struct Site {
  int fd = -1;
  bool silent;
  std::string url;
  explicit Site(bool silent) : silent(silent) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0 || (silent && listen(fd, 16) != 0))
      std::exit(2);
    url = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/kassa/api.php";
  }
  ~Site() { close(fd); }
  // Whether a connection waits in the silent site's queue.
  bool has_caller() const {
    if (!silent) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }
};

desktop::App* the_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* app = dynamic_cast<desktop::App*>(w)) return app;
  return nullptr;
}

// The child: the program's course with the site given, closed once the first cycle
// has pushed, the question answered "Bəli" at once; the answer's moment goes to `report`.
[[noreturn]] void child(const Site& site, int report) {
  static int argc = 1;
  static char name[] = "bench_desktop_close";
  static char* argv[] = {name, nullptr};
  int status = 0;
  {
    QApplication qapp(argc, argv);
    desktop::set_dark_appearance(qapp);
    QTimer watch;
    watch.setInterval(1);
    bool asked = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        if (!box->isVisible()) return;
        const auto now = Steady::now().time_since_epoch().count();
        if (write(report, &now, sizeof now) != sizeof now) std::_Exit(3);
        box->button(QMessageBox::Yes)->click();
        return;
      }
      desktop::App* window = the_window();
      if (asked || !window || !window->jobs) return;
      // Closed once the first cycle's push is on its way (its connection waits in the
      // silent site's queue) or over (refused).
      if (!site.has_caller() && window->jobs->cycles() < 1) return;
      asked = true;
      QTimer::singleShot(0, window, [window] { window->close(); });
    });
    watch.start();
    StoreDeps deps;
    deps.site_api = site.url;
    status = desktop::start(false, deps);
  }
  std::_Exit(status);
}

// One run: the milliseconds from the answer to the exit.
double run_once(const fs::path& data, const Site& site) {
  fs::remove_all(data);
  setenv("QX_TOVRA_DIR", data.c_str(), 1);
  {
    Store st;
    seed::seed_shop(st, {});
    st.set_meta(meta_key::SITE_TOKEN, "bench-token");
    seed::add_sale(st, {.id = "sale000000000001", .at = "2025-03-10 08:00:00", .total = 4.5});
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(2);
  std::fflush(nullptr);  // the child flushes what it inherits when it ends
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    child(site, pipe_fds[1]);
  }
  close(pipe_fds[1]);
  Steady::rep answered = 0;
  const bool got = read(pipe_fds[0], &answered, sizeof answered) == sizeof answered;
  int status = 0;
  waitpid(pid, &status, 0);
  const auto exited = Steady::now().time_since_epoch().count();
  close(pipe_fds[0]);
  if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run failed (status %d)\n", status);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(Steady::duration(exited - answered)).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (desktop::port_busy(PORT)) {
    std::fprintf(stderr, "port %d is taken: stop what serves on it first\n", PORT);
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("bench_desktop_close." + std::to_string(getpid()));
  cpu_set_t cores;
  sched_getaffinity(0, sizeof cores, &cores);
  std::printf("%d runs each, one process per run, on %d cores\n", runs, CPU_COUNT(&cores));
  std::vector<double> medians;
  for (bool silent : {false, true}) {
    Site site(silent);
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(run_once(folder / "data", site));
    std::sort(ms.begin(), ms.end());
    medians.push_back(ms[ms.size() / 2]);
    std::printf("%-52s min %7.1f  median %7.1f  max %7.1f ms\n",
                silent ? "answer to exit, push waiting on a silent site" : "answer to exit, site refusing at once",
                ms.front(), ms[ms.size() / 2], ms.back());
  }
  std::printf("silent / refusing, medians: %.2f\n", medians[1] / medians[0]);
  fs::remove_all(folder);
  return 0;
}
