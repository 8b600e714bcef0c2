#pragma once
// The hand-over from a window's worker thread to the UI thread: the worker puts its one
// result, the UI thread looks until it finds it. Qt-free.
#include <mutex>
#include <optional>
#include <utility>

namespace tovra::desktop {

template <class T>
class OneShot {
 public:
  // Keeps `v` unless a value is already there; true when this call kept it.
  bool put(T v) {
    std::lock_guard g(m_);
    if (v_) return false;
    v_ = std::move(v);
    return true;
  }
  // A copy of the value once it is there, complete; nothing before.
  std::optional<T> get() const {
    std::lock_guard g(m_);
    return v_;
  }

 private:
  mutable std::mutex m_;
  std::optional<T> v_;
};

}  // namespace tovra::desktop
