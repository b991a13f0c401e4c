#pragma once
// Owned GLib and GObject handles for the GTK front end.

#include <glib-object.h>

#include <memory>

#include "host/ref_ptr.h"

namespace larkspan::host {

struct GObjectCount {
  static void add(gpointer object) { g_object_ref(object); }
  static void drop(gpointer object) { g_object_unref(object); }
};
// An owned reference to a GObject.
template <class T>
using GObjectPtr = RefPtr<T, GObjectCount>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A signal handler that is disconnected when its owner goes away.
class SignalConnection {
 public:
  SignalConnection(gpointer instance, const char* signal, GCallback callback, gpointer data)
      : instance_(G_OBJECT(instance)), id_(g_signal_connect(instance, signal, callback, data)) {
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() {
    if (instance_ == nullptr) return;
    g_signal_handler_disconnect(instance_, id_);
    g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }

 private:
  GObject* instance_;
  gulong id_;
};

template <class Function>
GCallback callback(Function* function) {
  return reinterpret_cast<GCallback>(reinterpret_cast<void (*)()>(function));
}

}  // namespace larkspan::host
