#pragma once
// The re-link dialog: the online account's phone number and password asked for again, so
// that uploads to the hosted edition resume. Products, sales and staff on this computer
// stay as they are. A refusal shows inside the dialog with the entries as typed; a link
// made closes it.
#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;

namespace tovra {
class Store;
}

namespace tovra::desktop {

class RelinkDialog : public QDialog {
 public:
  // A dialog over `parent` that deletes itself once closed; `linked` runs after a link
  // is made and the dialog closed.
  RelinkDialog(Store& store, std::function<void()> linked, QWidget* parent);

  // Shows it above the main window, taking all of the program's input while it is open,
  // with the password entry focused.
  void show_modal();

 private:
  void confirm();

  Store& store_;
  std::function<void()> linked_;
  QLineEdit* phone_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLabel* message_ = nullptr;
};

}  // namespace tovra::desktop
