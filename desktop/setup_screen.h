#pragma once
// The set-up screen, shown while the shop is not configured: link the shop to its hosted
// account (on a worker thread), or set it up on this PC alone.
#include <QWidget>
#include <functional>

#include "desktop/context.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tovra::desktop {

struct LinkOutcome;

class SetupScreen : public QWidget {
 public:
  // `ready` runs once either way has succeeded and its box is closed; it replaces this
  // screen (the server and the status screen follow).
  SetupScreen(Context& ctx, std::function<void()> ready, QWidget* parent);

  // Links the shop to its hosted account on a worker thread (button and Return in the
  // password entry); ignored while an attempt runs.
  void go();
  // Sets the shop up on this PC alone, on the UI thread.
  void go_local();

 private:
  void build_heading(QVBoxLayout* page);
  QWidget* build_link_card();
  QWidget* build_local_card();
  void linked(const LinkOutcome& out);
  void done(const QString& text);

  Context& ctx_;
  std::function<void()> ready_;
  // Card 1: the hosted account's phone and password, the button, progress and refusals.
  QLineEdit* link_phone_ = nullptr;
  QLineEdit* link_password_ = nullptr;
  QPushButton* link_button_ = nullptr;
  QLabel* link_message_ = nullptr;
  // Card 2: the shop on this PC alone.
  QLineEdit* shop_name_ = nullptr;
  QLineEdit* owner_name_ = nullptr;
  QLineEdit* owner_phone_ = nullptr;
  QLineEdit* owner_password_ = nullptr;
  QLineEdit* owner_pin_ = nullptr;
  QLabel* local_message_ = nullptr;
};

}  // namespace tovra::desktop
