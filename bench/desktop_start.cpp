// Start-up of the real program on a configured shop with 1,000 products and 200,000
// sales: the time from exec to the first 200 reply of /ping, a second copy's time to
// exit (visible, opening a fake browser, and hidden), and the serving copy's peak RSS
// with its window once the first jobs cycle is over. Twice: a restart on a day whose
// backup is made, and the first start of a day, whose first cycle copies the database
// at once (holding the Store lock, so /ping waits for it).
//
//   bench_desktop_start [runs] [folder]   (runs 5; folder: desktop_start/ in the build
//                                          folder, where the shop is made once and kept)
// The window is offscreen unless DISPLAY is set (run it under xvfb-run for a real one).
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "store/meta_keys.h"
#include "store/store.h"
#include "tests/seed/seed.h"

using namespace tovra;
namespace fs = std::filesystem;
namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;

extern char** environ;

namespace {

constexpr int PRODUCTS = 1000;
constexpr int SALES = 200000;

double ms_since(Steady::time_point t0) { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); }

void make_shop(const fs::path& data) {
  setenv("QX_TOVRA_DIR", data.c_str(), 1);
  Store st;
  st.q("BEGIN");
  seed::seed_shop(st, {});
  for (int p = 1; p <= PRODUCTS; ++p)
    seed::add_product(st, {.name = "Məhsul " + std::to_string(p),
                           .price = 1.0 + p % 12,
                           .cost = 0.5,
                           .category = "Kateqoriya " + std::to_string(p % 10),
                           .pos = p});
  const long long first_day = days_from_civil(2023, 3, 11);
  for (int k = 0; k < SALES; ++k) {
    int y, m, d;
    civil_from_days(first_day + static_cast<long long>(k) * 731 / SALES, y, m, d);
    char at[32], id[17];
    std::snprintf(at, sizeof at, "%04d-%02d-%02d 12:%02d:%02d", y, m, d, k / 60 % 60, k % 60);
    std::snprintf(id, sizeof id, "b%015d", k);
    seed::SaleRow sale{.id = id, .at = at, .total = 7.5, .staff_id = 1, .staff_name = "Elvin", .no = k + 1};
    for (int l = 0; l < 3; ++l)
      sale.lines.push_back(
          {.product_id = 1 + (k + l) % PRODUCTS, .name = "Məhsul", .qty = 1, .price = 2.5, .total = 2.5});
    seed::add_sale(st, sale);
  }
  st.q("COMMIT");
}

pid_t start(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  std::vector<std::string> text;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (!env.count(kv.substr(0, kv.find('=')))) text.push_back(kv);
  }
  for (const auto& [k, v] : env) text.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  for (auto& s : all) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    std::perror("posix_spawn");
    std::exit(1);
  }
  return pid;
}

bool ping_ok() {
  try {
    asio::io_context io;
    asio::ip::tcp::socket s(io);
    s.connect({asio::ip::make_address_v4("127.0.0.1"), 8790});
    asio::write(s, asio::buffer(std::string("GET /ping HTTP/1.0\r\n\r\n")));
    std::string reply;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(reply), ec);
    return reply.rfind("HTTP/1.0 200", 0) == 0 || reply.rfind("HTTP/1.1 200", 0) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

long vm_hwm_kb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
}

void summary(const char* what, std::vector<double> v, const char* unit) {
  std::sort(v.begin(), v.end());
  std::printf("%-34s min %8.1f  median %8.1f  max %8.1f %s  (%zu runs)\n", what, v.front(), v[v.size() / 2], v.back(),
              unit, v.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::path(TOVRA_BENCH_DIR) / "desktop_start";
  const fs::path data = folder / "shop" / "data";
  if (!fs::exists(data / "tovra.db")) {
    std::printf("making the shop in %s ...\n", data.c_str());
    make_shop(data);
  }
  // A fake browser: the second copy's visible start opens it and returns.
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "chromium") << "#!/bin/sh\nexit 0\n";
  fs::permissions(bin / "chromium", fs::perms::owner_all);
  fs::create_directories(folder / "run");
  fs::permissions(folder / "run", fs::perms::owner_all);

  std::map<std::string, std::string> env{{"QX_TOVRA_DIR", data.string()},
                                         {"XDG_RUNTIME_DIR", (folder / "run").string()},
                                         {"PATH", bin.string() + ":/usr/bin:/bin"}};
  if (!std::getenv("DISPLAY")) env["QT_QPA_PLATFORM"] = "offscreen";
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::printf("qx_tovra %s, %d cores, window %s, %d products, %d sales\n", QX_TOVRA_BIN, CPU_COUNT(&cpus),
              std::getenv("DISPLAY") ? "on the X display" : "offscreen", PRODUCTS, SALES);
  if (ping_ok()) {
    std::fprintf(stderr, "port 8790 is already served; stop that program first\n");
    return 1;
  }

  for (bool first_of_day : {false, true}) {
    std::vector<double> to_ping, visible_exit, hidden_exit, rss;
    for (int r = 0; r < runs; ++r) {
      {
        setenv("QX_TOVRA_DIR", data.c_str(), 1);
        Store st;
        st.set_meta(meta_key::LAST_BACKUP, first_of_day ? "" : now());
      }
      auto t0 = Steady::now();
      pid_t first = start(QX_TOVRA_BIN, {}, env);
      while (!ping_ok()) {
        if (ms_since(t0) > 20000) {
          std::fprintf(stderr, "no /ping reply within 20 s\n");
          stop(first);
          return 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      to_ping.push_back(ms_since(t0));

      for (auto* times : {&visible_exit, &hidden_exit}) {
        auto t1 = Steady::now();
        pid_t second =
            start(QX_TOVRA_BIN,
                  times == &hidden_exit ? std::vector<std::string>{"--gizli"} : std::vector<std::string>{}, env);
        int status;
        ::waitpid(second, &status, 0);
        times->push_back(ms_since(t1));
      }
      // The first cycle's push and backup run at once; give them time to end.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      rss.push_back(vm_hwm_kb(first) / 1024.0);
      stop(first);
    }
    std::printf("%s:\n", first_of_day ? "first start of the day (the first cycle makes the backup)"
                                      : "restart, the day's backup made");
    summary("  start-up to /ping", to_ping, "ms");
    summary("  second copy's exit (visible)", visible_exit, "ms");
    summary("  second copy's exit (--gizli)", hidden_exit, "ms");
    summary("  peak RSS of the serving copy", rss, "MB");
  }
  return 0;
}
