#pragma once
// A configured shop on the status screen, built without the till's port: the server, when
// a test wants one, is a stand-in whose addresses the test decides.
#include <string>
#include <vector>

#include "desktop/status_screen.h"
#include "tests/desktop/window_support.h"
#include "tests/printing/fake_spooler.h"

namespace tovra::testing {

class StatusTest : public ScreenTest {
 protected:
  // Opens the window on a new shop, configures it and builds the status screen; with
  // `running`, a server object stands in for a started one.
  desktop::App& status_screen(bool running = true, StoreDeps deps = {});
  // Store collaborators with the fake spooler.
  StoreDeps with_spooler() {
    StoreDeps d;
    d.spooler = spooler;
    return d;
  }
  // A sale written straight into the database.
  void add_sale(const std::string& id, const std::string& at, double total, const std::string& status = "ok",
                int pushed = 0);
  // The status screen shown, and its part of that kind and name.
  desktop::StatusScreen& screen() { return *app->status_screen(); }
  template <class W>
  W* part(const char* name) {
    return named<W>(app.get(), name);
  }
  // The widgets of `parent` of that kind whose text is `text`.
  template <class W>
  std::vector<W*> with_text(QWidget* parent, const QString& text) {
    std::vector<W*> out;
    for (W* w : parent->findChildren<W*>())
      if (w->text() == text) out.push_back(w);
    return out;
  }

  std::shared_ptr<FakeSpooler> spooler = std::make_shared<FakeSpooler>();
  std::vector<std::string> addresses;  // what the stand-in server offers phones
  int address_checks = 0;
};

}  // namespace tovra::testing
