// The status screen, shown once the shop is configured: the server chip, the phone
// address with its QR code, today's takings, the cloud link and the backups, and the
// buttons of the shop's daily handling.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "desktop/app.h"
#include "desktop/startup.h"
#include "desktop/style.h"
#include "desktop/widgets.h"
#include "platform/autostart.h"
#include "platform/shell.h"

namespace tovra::desktop {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

constexpr const char* NO_PRINTER = "(printer tapılmadı)";

// The look of the upload, account, backup, folder and test buttons.
ButtonLook secondary(int width, int height) {
  return {.width = width, .height = height, .face = "#24302a", .hover = "#2f3d36"};
}

QVBoxLayout* column_of(QWidget* w) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(0);
  return l;
}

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

// A row of two secondary buttons side by side from the left, 8 pixels on each side of
// the second; placed in `column` with 18 pixels of space left and right.
std::pair<QPushButton*, QPushButton*> button_pair(QWidget* parent, QVBoxLayout* column, const QString& first,
                                                  int first_width, const QString& second, int second_width,
                                                  int height, int below) {
  QWidget* row = row_frame(parent);
  auto* a = make_button(row, first, secondary(first_width, height));
  auto* b = make_button(row, second, secondary(second_width, height));
  side_by_side(row, a);
  side_by_side(row, b, 8);
  static_cast<QHBoxLayout*>(row->layout())->addStretch(1);
  pack(column, row, {}, 18, 0, below);
  return {a, b};
}

}  // namespace

void App::show_main() {
  clear();
  auto* page = static_cast<QVBoxLayout*>(body->layout());

  // Header: shop name, server chip, open-till button.
  QWidget* header = row_frame(body);
  std::string biz = store.meta("biz");
  auto* heading = make_label(header, biz.empty() ? QString(TITLE) : qs(biz), 24, true, TXT);
  side_by_side(header, heading);
  chip = make_label(header, "", 13, true, nullptr);
  chip->setStyleSheet(QString("QLabel { color: %1; background-color: #0f2a1b; border-radius: 10px; padding: 4px 12px; }")
                          .arg(ACC));
  side_by_side(header, chip, 12);
  static_cast<QHBoxLayout*>(header->layout())->addStretch(1);
  auto* open_btn = make_button(header, "🖥  Kassanı aç",
                               {.width = 190, .height = 46, .face = ACC, .hover = "#22b866", .text = "#06210f",
                                .pixels = 16, .bold = true});
  side_by_side(header, open_btn);
  connect(open_btn, &QPushButton::clicked, this, [] {
    try {
      open_kassa();
    } catch (const std::exception&) {
      // A browser that cannot be started shows nothing; the window carries on.
    }
  });
  page->addWidget(header);

  // Main area: the phone card and, beside it, the side column; free width shared 3 to 2.
  page->addSpacing(16);
  auto* area = new QWidget(body);
  auto* grid = new QGridLayout(area);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 3);
  grid->setColumnStretch(1, 2);
  grid->setRowStretch(1, 1);  // the cards keep their height; free height stays below them
  page->addWidget(area, 1);

  QFrame* phone = card(area);
  QVBoxLayout* pl = column_of(phone);
  grid->addWidget(phone, 0, 0);
  pack(pl, make_label(phone, "📱  Telefon və planşet", 16, true, TXT), Qt::AlignLeft, 20, 16, 2);
  pack(pl,
       make_label(phone,
                  "Eyni Wi-Fi-a qoşulun → kameranı QR koda tutun → açılan səhifədə sahibin nömrəsi və şifrəsi ilə "
                  "daxil olun, sonra PIN.",
                  12, false, MUT, 420),
       Qt::AlignLeft, 20);
  qr_lbl = new QLabel(phone);
  qr_lbl->setAlignment(Qt::AlignCenter);
  qr_lbl->setTextFormat(Qt::PlainText);
  pack(pl, qr_lbl, Qt::AlignHCenter, 0, 12, 6);
  url_lbl = make_label(phone, "", 18, true, ACC);
  url_lbl->setTextInteractionFlags(Qt::TextSelectableByMouse);
  pack(pl, url_lbl, Qt::AlignHCenter);
  url_hint = make_label(phone, "", 11, false, MUT);
  pack(pl, url_hint, Qt::AlignHCenter, 0, 6, 2);
  url_box = row_frame(phone);
  pack(pl, url_box, Qt::AlignHCenter);

  if (!urls_timer) {
    urls_timer = new QTimer(this);
    urls_timer->setSingleShot(true);
    connect(urls_timer, &QTimer::timeout, this, &App::_show_urls);
  }
  _urls_shown.reset();
  _show_urls();

  pack(pl, make_label(phone, "Mətbəx planşeti də belə qoşulur (Ayarlar → Mətbəx).", 11, false, MUT),
       Qt::AlignHCenter, 0, 6, 14);
  pl->addStretch(1);

  // Side column: today, cloud, backup.
  auto* side = new QWidget(area);
  QVBoxLayout* sl = column_of(side);
  grid->addWidget(side, 0, 1);

  QFrame* today = card(side);
  QVBoxLayout* tl = column_of(today);
  pack(tl, make_label(today, "Bu gün", 12, false, MUT), Qt::AlignLeft, 18, 14, 0);
  today_lbl = make_label(today, "", 26, true, TXT);
  pack(tl, today_lbl, Qt::AlignLeft, 18);
  dev_lbl = make_label(today, "", 12, false, MUT);
  pack(tl, dev_lbl, Qt::AlignLeft, 18, 0, 14);
  sl->addWidget(today);

  sl->addSpacing(12);
  QFrame* cloud = card(side);
  QVBoxLayout* cl = column_of(cloud);
  net_lbl = make_label(cloud, "", 11, false, MUT, 300);
  pack(cl, net_lbl, Qt::AlignLeft, 18, 0, 6);
  auto [push_btn, relink_btn] = button_pair(cloud, cl, "⇅ İndi göndər", 120, "🔗 Hesab", 90, 30, 12);
  connect(push_btn, &QPushButton::clicked, this, &App::push_now);
  connect(relink_btn, &QPushButton::clicked, this, &App::relink);
  sl->addWidget(cloud);

  sl->addSpacing(12);
  QFrame* backup = card(side);
  QVBoxLayout* bl = column_of(backup);
  bk_lbl = make_label(backup, "", 12, false, MUT, 300);
  pack(bl, bk_lbl, Qt::AlignLeft, 18, 14, 6);
  auto [backup_btn, folder_btn] = button_pair(backup, bl, "💾 Nüsxə al", 120, "📂 Qovluq", 100, 32, 10);
  connect(backup_btn, &QPushButton::clicked, this, &App::do_backup);
  connect(folder_btn, &QPushButton::clicked, this, [this] {
    try {
      platform::open_folder(store.dir);
    } catch (const std::exception&) {
    }
  });

  // The printer menu: read once, now. A stored printer no longer listed stays shown.
  Json pr = store.printers();
  std::vector<std::string> names;
  for (const auto& n : pr.value("printers", Json::array()))
    if (n.is_string()) names.push_back(n.get<std::string>());
  if (names.empty()) names.push_back(NO_PRINTER);
  std::string chosen = store.meta("printer");
  std::string def = pr.value("default", std::string());
  pr_var = !chosen.empty() ? chosen : !def.empty() ? def : NO_PRINTER;

  pack(bl, make_label(backup, "🖨 Çek printeri (birbaşa çap):", 12, false, MUT), Qt::AlignLeft, 18);
  QWidget* printer_row = row_frame(backup);
  pr_menu = new QComboBox(printer_row);
  pr_menu->setFixedSize(190, 30);
  for (const auto& n : names) pr_menu->addItem(qs(n));
  int at = pr_menu->findText(qs(pr_var), Qt::MatchExactly);
  if (at < 0) pr_menu->setPlaceholderText(qs(pr_var));  // shown while no entry is current
  pr_menu->setCurrentIndex(at);
  auto* test_btn = make_button(printer_row, "Sınaq", secondary(70, 30));
  side_by_side(printer_row, pr_menu);
  side_by_side(printer_row, test_btn, 8);
  static_cast<QHBoxLayout*>(printer_row->layout())->addStretch(1);
  pack(bl, printer_row, {}, 18, 2, 10);
  connect(pr_menu, &QComboBox::activated, this, [this](int index) {
    pr_var = pr_menu->itemText(index).toStdString();
    if (pr_var == NO_PRINTER) return;  // the placeholder is never stored
    try {
      store.set_meta("printer", pr_var);
    } catch (const std::exception&) {
    }
  });
  connect(test_btn, &QPushButton::clicked, this, &App::test_print);

  auto_var = platform::autostart_get();
  auto_switch = new QCheckBox("Windows açılanda özü başlasın", backup);
  auto_switch->setChecked(auto_var);
  auto_switch->setStyleSheet(QString("QCheckBox { spacing: 10px; }"
                                     " QCheckBox::indicator { width: 36px; height: 18px; border-radius: 9px;"
                                     " background-color: #4a4d50; }"
                                     " QCheckBox::indicator:checked { background-color: %1; }")
                                 .arg(ACC));
  pack(bl, auto_switch, Qt::AlignLeft, 18, 0, 14);
  connect(auto_switch, &QCheckBox::toggled, this, [this](bool on) {
    auto_var = on;
    platform::autostart_set(auto_var);  // a refused write leaves the switch where the user put it
  });
  sl->addWidget(backup);
  sl->addStretch(1);

  // Footer.
  pack(page, make_label(body, "Bu pəncərəni bağlamayın — kiçildin. Proqram bağlansa, telefonlar satış edə bilməz.",
                        11, false, MUT),
       Qt::AlignLeft, 0, 10);

  if (!refresh_timer) {
    refresh_timer = new QTimer(this);
    refresh_timer->setSingleShot(true);
    connect(refresh_timer, &QTimer::timeout, this, &App::refresh);
  }
  refresh();
}

}  // namespace tovra::desktop
