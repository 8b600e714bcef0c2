#pragma once
// The window's message boxes: titled TITLE, owned by the window, with Azerbaijani button
// captions whatever language the toolkit speaks.
#include <QMessageBox>
#include <QString>

class QWidget;

namespace tovra::desktop {

inline constexpr const char* YES_CAPTION = "Bəli";
inline constexpr const char* NO_CAPTION = "Xeyr";

// A box with `text` and one "OK" button; returns when it is closed.
void tell(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// A yes/no question; true only when the answer was "Bəli".
bool ask(QWidget* parent, const QString& text);

}  // namespace tovra::desktop
