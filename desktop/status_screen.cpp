/*
 * Builds the status screen once, in the constructor, and connects its buttons, menu and switch.
 * The build_ methods create the cards and keep pointers to the labels whose text changes; those
 * labels start empty and are filled by refresh and show_urls, which also restart their own
 * one-shot timers. The order in the constructor matters: timers first, then the cards, then the
 * first refresh. Widgets are made with a parent, so Qt deletes them with the screen. The printer
 * menu, the autostart switch and the heading are read while building and are not touched by the
 * timers.
 */
#include "desktop/status_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/startup.h"
#include "desktop/style.h"
#include "desktop/widgets.h"
#include "platform/autostart.h"
#include "platform/shell.h"

namespace tovra::desktop {

namespace {

// The opening bracket matters: test_print takes an entry containing "(" as no printer name. The
// menu's handler compares with this same text, so both depend on it.
constexpr const char* NO_PRINTER = "(printer tapılmadı)";

// The look of the upload, account, backup, folder and test buttons.
ButtonLook secondary(int width, int height) {
  return {.width = width, .height = height, .colours = SECONDARY_BUTTON};
}

// The layout is installed on `w`, which then owns it. Margins and spacing are zero, so every gap
// in a column comes from the caller's addSpacing or pack values.
QVBoxLayout* column_of(QWidget* w) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

// The layout made here is a QHBoxLayout, which side_by_side and end_row rely on when they cast the
// row's layout without a check; pass them only rows made by this function.
QWidget* row_frame(QWidget* parent) {
  auto* f = new QWidget(parent);
  auto* l = new QHBoxLayout(f);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return f;
}

// Adds `w` to a row with `pad` pixels of space on each side of it.
void side_by_side(QWidget* row, QWidget* w, int pad = 0) {
  auto* l = static_cast<QHBoxLayout*>(row->layout());
  if (pad) l->addSpacing(pad);
  l->addWidget(w);
  if (pad) l->addSpacing(pad);
}

// The stretch takes the free width, so what was added before it stays on the left and anything
// added after it is pushed to the right edge, as the header does with its till button.
void end_row(QWidget* row) { static_cast<QHBoxLayout*>(row->layout())->addStretch(1); }

// Hands back the same label, so a label can be made, named and placed in a single expression.
QLabel* named(QLabel* l, const char* name) {
  l->setObjectName(name);
  return l;
}

// One of a row's secondary buttons: its caption, narrowest width and object name.
struct Secondary {
  const char* caption;
  int width;
  const char* name;
};

// A row of two secondary buttons side by side from the left, 8 pixels on each side of
// the second; placed in `column` with 18 pixels of space left and right.
std::pair<QPushButton*, QPushButton*> button_pair(QWidget* parent, QVBoxLayout* column, Secondary first,
                                                  Secondary second, int height, int below) {
  QWidget* row = row_frame(parent);
  auto* a = make_button(row, first.caption, secondary(first.width, height));
  auto* b = make_button(row, second.caption, secondary(second.width, height));
  a->setObjectName(first.name);
  b->setObjectName(second.name);
  side_by_side(row, a);
  side_by_side(row, b, 8);
  end_row(row);
  // The row goes into the column only after both buttons and the stretch are in it; the stretch
  // keeps the buttons from spreading over the card's width.
  pack(column, row, {.side = 18, .below = below});
  return {a, b};
}

// A one-shot timer of the screen, named for the tests that fire it.
QTimer* one_shot_timer(QWidget* owner, const char* name) {
  auto* t = new QTimer(owner);
  t->setObjectName(name);
  // Being single-shot, the timer does nothing more until refresh or show_urls starts it again at
  // the end of its pass, so a slow pass delays the next one instead of piling up behind it.
  t->setSingleShot(true);
  return t;
}

}  // namespace

StatusScreen::StatusScreen(Context& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
  setObjectName("status_screen");
  auto* page = column_of(this);
  // Both timers must exist before any card is built: build_phone_card calls show_urls, which ends
  // by starting urls_timer_, and that pointer would still be null.
  refresh_timer_ = one_shot_timer(this, "refresh_timer");
  connect(refresh_timer_, &QTimer::timeout, this, &StatusScreen::refresh);
  urls_timer_ = one_shot_timer(this, "urls_timer");
  // The lambda leaves `force` at its default, which a direct connection to the method could not
  // do.
  connect(urls_timer_, &QTimer::timeout, this, [this] { show_urls(); });

  page->addWidget(build_header());

  // Main area: the phone card and, beside it, the side column; free width shared 3 to 2.
  page->addSpacing(16);
  auto* area = new QWidget(this);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
  grid->setRowStretch(1, 1);  // the cards keep their height; free height stays below them
  page->addWidget(area, 1);
  grid->addWidget(build_phone_card(area), 0, 0);

  auto* side = new QWidget(area);
  QVBoxLayout* sl = column_of(side);
  sl->addWidget(build_today_card(side));
  sl->addSpacing(12);
  sl->addWidget(build_cloud_card(side));
  sl->addSpacing(12);
  sl->addWidget(build_backup_card(side));
  sl->addStretch(1);
  grid->addWidget(side, 0, 1);

  pack(page,
       named(
           make_label(this, "Bu pəncərəni bağlamayın — kiçildin. Proqram bağlansa, telefonlar satış edə bilməz.", NOTE),
           "footer"),
       {.align = Qt::AlignLeft, .above = 10});
  // Comes last because it writes into the chip and the labels of the side cards, all of which must
  // exist by now. It also starts the refresh cycle, since nothing else in the constructor starts
  // refresh_timer_.
  refresh();
}

QWidget* StatusScreen::build_header() {
  QWidget* header = row_frame(this);
  // A shop with no name yet gets the program's title as its heading. A name changed later does not
  // reach this label, as refresh leaves it alone.
  const std::string biz = ctx_.store.shop_name();  // read once, now
  side_by_side(header, named(make_label(header, biz.empty() ? QString(TITLE) : qs(biz), HEADING), "heading"));
  chip_ = named(make_label(header, "", {.pixels = 13, .bold = true}), "chip");
  // A starting look only: refresh sets both text and colours at the end of its reads. If one of
  // those reads fails the first time, the chip stays empty in this style until a later pass
  // succeeds.
  chip_->setStyleSheet(chip_style(ACC, ACC_DIM));
  side_by_side(header, chip_, 12);
  end_row(header);
  auto* open_till = make_button(header, "🖥  Kassanı aç",
                                {.width = 190, .height = 46, .colours = ACCENT_BUTTON, .pixels = 16, .bold = true});
  open_till->setObjectName("open_till");
  side_by_side(header, open_till);
  connect(open_till, &QPushButton::clicked, this, [] {
    try {
      open_kassa();
    } catch (const std::exception&) {
      // A browser that cannot be started shows nothing; the window carries on.
    }
  });
  return header;
}

QWidget* StatusScreen::build_phone_card(QWidget* parent) {
  QFrame* card = make_card(parent);
  QVBoxLayout* pl = column_of(card);
  pack(pl, make_label(card, "📱  Telefon və planşet", CARD_TITLE),
       {.align = Qt::AlignLeft, .side = 20, .above = 16, .below = 2});
  pack(pl,
       named(make_label(card,
                        "Eyni Wi-Fi-a qoşulun → kameranı QR koda tutun → açılan səhifədə sahibin nömrəsi və "
                        "şifrəsi ilə daxil olun, sonra PIN.",
                        HINT.wrapped(420)),
             "phone_steps"),
       {.align = Qt::AlignLeft, .side = 20});
  qr_ = named(new QLabel(card), "qr");
  qr_->setAlignment(Qt::AlignCenter);
  // The label holds either the QR picture or a message in its place; as plain text, a message is
  // shown literally and never read as markup.
  qr_->setTextFormat(Qt::PlainText);
  pack(pl, qr_, {.align = Qt::AlignHCenter, .above = 12, .below = 6});
  url_ = named(make_label(card, "", {.pixels = 18, .bold = true, .colour = ACC}), "url");
  // Lets the user select the address with the mouse and copy it.
  url_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pack(pl, url_, {.align = Qt::AlignHCenter});
  url_hint_ = named(make_label(card, "", NOTE), "url_hint");
  pack(pl, url_hint_, {.align = Qt::AlignHCenter, .above = 6, .below = 2});
  // Stays empty with a single address. With several, show_urls fills it with a button for each of
  // the first four, and it empties the row before every redraw, so nothing lasting belongs in
  // here.
  url_buttons_ = row_frame(card);
  url_buttons_->setObjectName("url_buttons");
  pack(pl, url_buttons_, {.align = Qt::AlignHCenter});
  // Writes to the QR label, the address, the hint and the button row, so it must stay below the
  // lines that create them. With no server running yet it shows the waiting text, and the timer it
  // starts looks again later.
  show_urls(true);  // the first check always draws
  pack(pl, named(make_label(card, "Mətbəx planşeti də belə qoşulur (Ayarlar → Mətbəx).", NOTE), "kitchen_hint"),
       {.align = Qt::AlignHCenter, .above = 6, .below = 14});
  pl->addStretch(1);
  return card;
}

QWidget* StatusScreen::build_today_card(QWidget* parent) {
  QFrame* card = make_card(parent);
  QVBoxLayout* tl = column_of(card);
  pack(tl, named(make_label(card, "Bu gün", HINT), "today_caption"), {.align = Qt::AlignLeft, .side = 18, .above = 14});
  // Empty until refresh, called at the end of the constructor, writes the day's takings here and
  // the device text below.
  today_ = named(make_label(card, "", {.pixels = 26, .bold = true, .colour = TXT}), "today");
  pack(tl, today_, {.align = Qt::AlignLeft, .side = 18});
  devices_ = named(make_label(card, "", HINT), "devices");
  pack(tl, devices_, {.align = Qt::AlignLeft, .side = 18, .below = 14});
  return card;
}

QWidget* StatusScreen::build_cloud_card(QWidget* parent) {
  QFrame* card = make_card(parent);
  QVBoxLayout* cl = column_of(card);
  // Wrapped at 300 pixels, because refresh puts text of varying length here and a long upload
  // error should grow the card downwards, not sideways.
  cloud_ = named(make_label(card, "", NOTE.wrapped(300)), "cloud");
  pack(cl, cloud_, {.align = Qt::AlignLeft, .side = 18, .below = 6});
  auto [push, account] =
      button_pair(card, cl, {"⇅ İndi göndər", 120, "push_button"}, {"🔗 Hesab", 90, "relink_button"}, 30, 12);
  connect(push, &QPushButton::clicked, this, &StatusScreen::push_now);
  connect(account, &QPushButton::clicked, this, &StatusScreen::relink);
  return card;
}

QWidget* StatusScreen::build_backup_card(QWidget* parent) {
  QFrame* card = make_card(parent);
  QVBoxLayout* bl = column_of(card);
  backups_ = named(make_label(card, "", HINT.wrapped(300)), "backups");
  pack(bl, backups_, {.align = Qt::AlignLeft, .side = 18, .above = 14, .below = 6});
  auto [backup, folder] =
      button_pair(card, bl, {"💾 Nüsxə al", 120, "backup_button"}, {"📂 Qovluq", 100, "folder_button"}, 32, 10);
  connect(backup, &QPushButton::clicked, this, &StatusScreen::do_backup);
  connect(folder, &QPushButton::clicked, this, [this] {
    // Exceptions are caught inside the handler because Qt does not support letting them pass out
    // of a slot through its event loop. A folder that cannot be opened therefore leaves the screen
    // as it is.
    try {
      platform::open_folder(ctx_.store.data_dir());
    } catch (const std::exception&) {
    }
  });
  build_printer_row(card, bl);
  build_autostart(card, bl);
  return card;
}

void StatusScreen::build_printer_row(QWidget* card, QVBoxLayout* column) {
  // The printer menu: read once, now. A stored printer no longer listed stays shown.
  Json pr = ctx_.store.printers();
  std::vector<std::string> names;
  // A missing "printers" key gives an empty array, and entries that are not strings are skipped,
  // so the loop can end with no names at all.
  for (const auto& n : pr.value("printers", Json::array()))
    if (n.is_string()) names.push_back(n.get<std::string>());
  // Keeps the menu from being empty; the text is then an ordinary entry that can be picked, which
  // is why the handler below has to refuse it.
  if (names.empty()) names.push_back(NO_PRINTER);
  const std::string chosen = ctx_.store.chosen_printer();
  const std::string def = pr.value("default", std::string());
  // The stored choice wins, then the system's default, then the no-printer text. With nothing
  // stored and "HP" as default, "HP" is shown, but it is not stored by being shown.
  const std::string current = !chosen.empty() ? chosen : !def.empty() ? def : NO_PRINTER;

  pack(column, named(make_label(card, "🖨 Çek printeri (birbaşa çap):", HINT), "printer_caption"),
       {.align = Qt::AlignLeft, .side = 18});
  QWidget* row = row_frame(card);
  printer_menu_ = new QComboBox(row);
  printer_menu_->setObjectName("printer_menu");
  printer_menu_->setFixedSize(190, 30);
  for (const auto& n : names) printer_menu_->addItem(qs(n));
  // Gives -1 when the name is not listed. With "Epson" stored and only "HP" listed, the menu shows
  // "Epson" as placeholder while "HP" stays the one entry to pick.
  const int at = printer_menu_->findText(qs(current), Qt::MatchExactly);
  if (at < 0) printer_menu_->setPlaceholderText(qs(current));  // shown while no entry is current
  // Needed even for -1: adding the first item to an empty combo box makes it current, so without
  // this call the first printer would appear to be the chosen one.
  printer_menu_->setCurrentIndex(at);
  auto* test = make_button(row, "Sınaq", secondary(70, 30));
  test->setObjectName("test_print_button");
  side_by_side(row, printer_menu_);
  side_by_side(row, test, 8);
  end_row(row);
  pack(column, row, {.side = 18, .above = 2, .below = 10});
  // `activated` comes only from the user's own pick, not from setCurrentIndex, so neither the
  // set-up above nor the call inside the handler stores a printer.
  connect(printer_menu_, &QComboBox::activated, this, [this](int index) {
    printer_menu_->setCurrentIndex(index);  // the pick is the current entry from now on
    const std::string picked = printer_menu_->itemText(index).toStdString();
    if (picked == NO_PRINTER) return;  // the placeholder is never stored
    // When the choice cannot be stored, the menu keeps showing the pick, and test_print still
    // sends its job to that name because it reads the menu through printer_entry.
    try {
      ctx_.store.choose_printer(picked);
    } catch (const std::exception&) {
    }
  });
  connect(test, &QPushButton::clicked, this, &StatusScreen::test_print);
}

void StatusScreen::build_autostart(QWidget* card, QVBoxLayout* column) {
  autostart_ = new QCheckBox("Windows açılanda özü başlasın", card);
  autostart_->setObjectName("autostart");
  autostart_->setChecked(platform::autostart_get());  // read once, now
  // The corner radius of 9 is half the height of 18, which rounds the 36-pixel-wide box into a
  // pill. %1 is the colour when off, %2 the colour when on.
  autostart_->setStyleSheet(QString("QCheckBox { spacing: 10px; }"
                                    " QCheckBox::indicator { width: 36px; height: 18px; border-radius: 9px;"
                                    " background-color: %1; }"
                                    " QCheckBox::indicator:checked { background-color: %2; }")
                                .arg(SWITCH_OFF, ACC));
  pack(column, autostart_, {.align = Qt::AlignLeft, .side = 18, .below = 14});
  // Connected after setChecked on purpose: setChecked emits `toggled` when it changes the state,
  // and an earlier connection would write the setting back each time the screen is built.
  connect(autostart_, &QCheckBox::toggled, this, [](bool on) {
    platform::autostart_set(on);  // a refused write leaves the switch where the user put it
  });
}

// Returns what the user sees in the menu. With no current entry currentText() is empty, so the
// placeholder is read instead: a stored printer no longer listed still reaches test_print by name,
// and the no-printer text reaches it with its bracket.
std::string StatusScreen::printer_entry() const {
  const QString shown =
      printer_menu_->currentIndex() >= 0 ? printer_menu_->currentText() : printer_menu_->placeholderText();
  return shown.toStdString();
}

}  // namespace tovra::desktop
