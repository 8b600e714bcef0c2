// The status screen's two passes on the UI thread, on a shop with 200,000 sales: one
// refresh (takings, devices, cloud and backup texts, chip) and one address check, both
// with an unchanged address list (every 10 s) and with a new one (QR code redrawn). The
// reads of a refresh pass are timed one by one beside.
// Target: each pass within one frame (16 ms), so the window never stutters.
//
//   bench_status_refresh [folder] [passes]   (default: status_refresh/ in the build
//                                             folder, kept there; 50 passes of each)
#include <QApplication>
#include <QLabel>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "desktop/app.h"
#include "desktop/status_screen.h"
#include "desktop/style.h"
#include "store/meta_keys.h"
#include "tests/support/store_internals.h"

using namespace tovra;
namespace fs = std::filesystem;

namespace {

constexpr int SALES = 200000;
constexpr int TODAY = 400;     // of them made today (besides the latest of the others)
constexpr int UNSENT = 1500;   // not yet confirmed by the hosted edition
constexpr int DAYS = 730;

void make_sales(Store& st) {
  std::mt19937 rng(20261216);
  const std::string now_text = now();
  const double start = epoch_now() - DAYS * 86400.0;
  st.q("BEGIN");
  for (int k = 0; k < SALES; ++k) {
    std::string at;
    if (k >= SALES - TODAY) {
      at = now_text.substr(0, 10) + " 00:00:01";
    } else {  // spread over the two years before today, in order
      at = time_text(start + static_cast<double>(k) * DAYS * 86400.0 / SALES + rng() % 3600);
    }
    char id[24];
    std::snprintf(id, sizeof id, "s%015d", k);
    double total = 2 + static_cast<double>(rng() % 4000) / 100;
    st.q("INSERT INTO sales(id, method, subtotal, total, status, created_at, received_at, pushed) "
         "VALUES (?, 'nagd', ?, ?, ?, ?, ?, ?)",
         {std::string(id), total, total, k % 97 == 0 ? "void" : "ok", at, at, k >= SALES - UNSENT ? 0 : 1});
  }
  st.q("COMMIT");
}

struct Figures {
  double min, median, max;
};

Figures time_passes(int n, const std::function<void()>& pass) {
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    pass();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

// `ui`: a pass on the UI thread, whose target is one frame.
void report(const char* what, const Figures& f, bool ui = false) {
  std::printf("%-40s min %7.3f  median %7.3f  max %7.3f ms%s\n", what, f.min, f.median, f.max,
              ui && f.max > 16 ? "  (over one frame)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(TOVRA_BENCH_DIR) / "status_refresh";
  const int passes = argc > 2 ? std::atoi(argv[2]) : 50;
  setenv("QX_TOVRA_DIR", folder.c_str(), 1);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  {
    Store st;
    if (st.one("SELECT COUNT(*) FROM sales").get<long long>() != SALES) {
      std::printf("making %d sales in %s ...\n", SALES, folder.c_str());
      st.q("DELETE FROM sales");
      make_sales(st);
    }
    // Not configured yet: the window opens on the set-up screen and binds no port.
    st.q("DELETE FROM meta WHERE k = 'phone'");
  }

  static int qargc = 1;
  static char name[] = "bench_status_refresh";
  static char* qargv[] = {name, nullptr};
  QApplication qapp(qargc, qargv);
  desktop::set_dark_appearance(qapp);
  desktop::App app;
  app.store.set_meta(meta_key::PHONE, "994501234567");
  app.store.set_meta(meta_key::BIZ, "Şah Dönər");
  app.store.set_meta(meta_key::SITE_TOKEN, "tok");
  app.store.set_meta(meta_key::LAST_PUSH, now());
  app.store.set_meta(meta_key::PUSH_ERR, now().substr(0, 16) + " İnternet yoxdur");
  app.store.set_meta(meta_key::LAST_PULL, now());
  app.store.set_meta(meta_key::LAST_BACKUP, now());
  for (int k = 0; k < 12; ++k)
    tovra::testing::StoreInternals::note_request(app.store, "192.168.1." + std::to_string(10 + k), epoch_now());
  // A server object as after a successful start; its addresses are the PC's own.
  app.server = std::make_unique<Server>(app.store, PORT);
  app.show_main();
  app.show();
  QApplication::processEvents();
  desktop::StatusScreen& screen = *app.status_screen();

  std::printf("%d sales (%d today, %d unsent), %d passes each, one thread (the UI thread)\n", SALES, TODAY, UNSENT,
              passes);
  std::printf("addresses: %zu\n", app.server->urls().size());
  report("refresh", time_passes(passes, [&] { screen.refresh(); }), true);
  // What a pass reads, one read at a time.
  report("  today_summary", time_passes(passes, [&] { app.store.today_summary(); }));
  report("  devices", time_passes(passes, [&] { app.store.devices(); }));
  report("  pending_push", time_passes(passes, [&] { app.store.pending_push(); }));
  report("  five meta reads", time_passes(passes, [&] {
           for (const char* k : {"last_push", "push_err", "site_token", "last_pull", "last_backup"}) app.store.meta(k);
         }));
  report("show_urls, list unchanged", time_passes(passes, [&] { screen.show_urls(); }), true);
  report("show_urls, list new (QR redrawn)", time_passes(passes, [&] { screen.show_urls(true); }),
         true);
  std::printf("takings: %s\n", screen.findChild<QLabel*>("today")->text().toStdString().c_str());
  return 0;
}
