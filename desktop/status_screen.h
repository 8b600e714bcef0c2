#pragma once
// The status screen, shown once the shop is configured: the server chip, the phone
// address with its QR code, today's takings, the cloud link and the backups, and the
// buttons of the shop's daily handling. Its texts are kept current by two cycles on
// one-shot timers of its own (4 s and 10 s), which end with the screen.
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "desktop/context.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QTimer;
class QVBoxLayout;

namespace tovra::desktop {

class StatusScreen : public QWidget {
 public:
  StatusScreen(Context& ctx, QWidget* parent);

  // The chip and the side cards' texts; every 4 s. A direct call rewrites them at once
  // and restarts the one timer: never a second cycle.
  void refresh();
  // The phone card, redrawn when the list of addresses differs from the one drawn last
  // (`force`: as if none were drawn); every 10 s.
  void show_urls(bool force = false);
  // The QR code of `url`, or the failure text.
  void draw_qr(const std::string& url);
  // Makes `u` the address in the QR code and remembers it.
  void pick(const std::string& u);

  // The actions of the buttons.
  void test_print();
  void push_now();
  void relink();
  void do_backup();

  // The printer menu's current entry: the entry picked, else the text shown in its place.
  std::string printer_entry() const;

 private:
  QWidget* build_header();
  QWidget* build_phone_card(QWidget* parent);
  QWidget* build_today_card(QWidget* parent);
  QWidget* build_cloud_card(QWidget* parent);
  QWidget* build_backup_card(QWidget* parent);
  void build_printer_row(QWidget* card, QVBoxLayout* column);
  void build_autostart(QWidget* card, QVBoxLayout* column);
  void show_no_address();

  Context& ctx_;
  QLabel* chip_ = nullptr;
  QLabel* qr_ = nullptr;
  QLabel* url_ = nullptr;
  QLabel* url_hint_ = nullptr;
  QWidget* url_buttons_ = nullptr;
  QLabel* today_ = nullptr;
  QLabel* devices_ = nullptr;
  QLabel* cloud_ = nullptr;
  QLabel* backups_ = nullptr;
  QComboBox* printer_menu_ = nullptr;
  QCheckBox* autostart_ = nullptr;
  QTimer* refresh_timer_ = nullptr;  // one-shot, 4 s; re-armed by every pass
  QTimer* urls_timer_ = nullptr;     // one-shot, 10 s; re-armed by every pass
  std::optional<std::vector<std::string>> urls_shown_;  // as last drawn; none before
};

}  // namespace tovra::desktop
