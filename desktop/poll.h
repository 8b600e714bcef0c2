#pragma once
// Picking up a worker's result on the UI thread: a look at once, then every 200 ms until
// the hand-over holds it. The looks belong to `owner`: once it is destroyed no further
// look comes and no widget is touched.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "desktop/one_shot.h"

namespace tovra::desktop {

inline constexpr int POLL_MS = 200;

template <class T>
void poll(QObject* owner, std::shared_ptr<OneShot<T>> box, std::function<void(const T&)> on_result) {
  std::optional<T> out = box->get();
  if (!out) {
    QTimer::singleShot(POLL_MS, owner, [owner, box = std::move(box), on_result = std::move(on_result)] {
      poll(owner, box, on_result);
    });
    return;
  }
  on_result(*out);
}

}  // namespace tovra::desktop
