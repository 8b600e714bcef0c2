// The status screen's four actions. Until they are built each says so in a box.
#include <QMessageBox>

#include "desktop/app.h"
#include "desktop/style.h"

namespace tovra::desktop {

namespace {

void not_yet(App* app) { QMessageBox::information(app, TITLE, "Bu əməl proqramın növbəti yeniləməsində gələcək."); }

}  // namespace

void App::test_print() { not_yet(this); }
void App::push_now() { not_yet(this); }
void App::relink() { not_yet(this); }
void App::do_backup() { not_yet(this); }

}  // namespace tovra::desktop
