#pragma once
// An owned reference to an object that counts its own references, as the front ends' C
// libraries hand them out (a GObject, a COM object). `Count` says how: Count::add(object)
// and Count::drop(object).

#include <utility>

namespace larkspan::host {

template <class T, class Count>
class RefPtr {
 public:
  RefPtr() = default;
  // Takes over a reference the caller owns.
  static RefPtr adopt(T* object) { return RefPtr(object); }
  // Adds a reference of our own.
  static RefPtr share(T* object) {
    if (object != nullptr) Count::add(object);
    return RefPtr(object);
  }
  RefPtr(const RefPtr& other) : object_(other.object_) {
    if (object_ != nullptr) Count::add(object_);
  }
  RefPtr(RefPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  RefPtr& operator=(RefPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~RefPtr() { reset(); }

  void reset() {
    if (object_ != nullptr) Count::drop(std::exchange(object_, nullptr));
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For a function that hands out a new reference.
  T** out() {
    reset();
    return &object_;
  }

 private:
  explicit RefPtr(T* object) : object_(object) {}
  T* object_ = nullptr;
};

}  // namespace larkspan::host
