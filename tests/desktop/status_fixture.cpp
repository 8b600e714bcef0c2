/*
 * Puts a status test in its starting state: the window opens on a new store, the store is seeded,
 * and the address source and the server are set before show_main builds the screen, so that its
 * first drawing already sees them.
 */
#include "tests/desktop/status_fixture.h"

#include "tests/seed/seed.h"

namespace tovra::testing {

desktop::App& StatusTest::status_screen(bool running, StoreDeps deps) {
  if (!deps.spooler) deps.spooler = spooler;
  desktop::App& a = open(std::move(deps));
  seed::seed_shop(a.store, ShopSeed{});
  a.context().addresses = [this](const Server&) {
    ++address_checks;
    return addresses;
  };
  // Never started: the chip and the address check only ask whether a server exists.
  if (running) a.server = std::make_unique<Server>(a.store, 0);
  a.show_main();
  return a;
}

void StatusTest::add_sale(const std::string& id, const std::string& at, double total, const std::string& status,
                          int pushed) {
  seed::add_sale(app->store, {.id = id, .at = at, .total = total, .status = status});
  // The mark is set by a separate update; with 0 the row stays as the seed wrote it.
  if (pushed) app->store.q("UPDATE sales SET pushed = ? WHERE id = ?", {pushed, id});
}

}  // namespace tovra::testing
