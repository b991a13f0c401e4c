#pragma once
// COM for the WebView2 front end: the window thread's apartment, owned references, strings the
// runtime hands out, and our callbacks as COM objects.

#include <windows.h>
// After windows.h: it needs its types.
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "agents/platform/windows_text.h"
#include "host/ref_ptr.h"
#include "host/windows/webview2_abi.h"

namespace larkspan::host {

// "0x8007000E", for error messages.
inline std::string hresult_text(HRESULT result) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lX", static_cast<unsigned long>(result));
  return buffer;
}

// COM is entered for the window's thread (WebView2 needs a single-threaded apartment).
class ComApartment {
 public:
  ComApartment() : entered_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (entered_) ::CoUninitialize();
  }

 private:
  bool entered_;
};

// Every COM object starts with IUnknown's three slots, which is all counting needs of it.
struct ComCount {
  template <class T>
  static void add(T* object) {
    reinterpret_cast<IUnknown*>(object)->AddRef();
  }
  template <class T>
  static void drop(T* object) {
    reinterpret_cast<IUnknown*>(object)->Release();
  }
};
template <class T>
using ComPtr = RefPtr<T, ComCount>;

// The object's interface `iid` (a later version of it, say); empty when it has none.
template <class Wanted, class T>
ComPtr<Wanted> query(const ComPtr<T>& object, const IID& iid) {
  ComPtr<Wanted> result;
  if (object) {
    reinterpret_cast<IUnknown*>(object.get())
        ->QueryInterface(iid, reinterpret_cast<void**>(result.out()));
  }
  return result;
}

// A string the runtime allocated for us.
class TaskString {
 public:
  TaskString() = default;
  TaskString(const TaskString&) = delete;
  TaskString& operator=(const TaskString&) = delete;
  ~TaskString() { ::CoTaskMemFree(text_); }
  LPWSTR* out() { return &text_; }
  std::string utf8() const {
    return text_ == nullptr ? std::string() : platform::windows_to_utf8(text_);
  }

 private:
  LPWSTR text_ = nullptr;
};

template <class Interface>
using VtblOf = std::remove_cvref_t<decltype(*std::declval<Interface&>().lpVtbl)>;

// One of our callbacks as a COM object implementing `Interface` (whose only own method is
// Invoke), calling a C++ function.
template <class Interface, class InvokeType>
class Handler;

template <class Interface, class... Args>
class Handler<Interface, HRESULT(STDMETHODCALLTYPE*)(Interface*, Args...)> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> create(const IID& iid, Function function) {
    auto* handler = new Handler(iid, std::move(function));
    return ComPtr<Interface>::adopt(reinterpret_cast<Interface*>(&handler->face_));
  }

 private:
  // Laid out as the interface: its vtable pointer first.
  struct Face {
    const VtblOf<Interface>* vtable;
    Handler* owner;
  };

  Handler(const IID& iid, Function function)
      : face_{&vtable_, this}, iid_(iid), function_(std::move(function)) {}

  static Handler* owner(Interface* self) { return reinterpret_cast<Face*>(self)->owner; }

  static HRESULT STDMETHODCALLTYPE query_interface(Interface* self, REFIID iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, owner(self)->iid_)) {
      add_ref(self);
      *object = self;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  static ULONG STDMETHODCALLTYPE add_ref(Interface* self) { return ++owner(self)->references_; }
  static ULONG STDMETHODCALLTYPE release(Interface* self) {
    Handler* handler = owner(self);
    const ULONG left = --handler->references_;
    if (left == 0) delete handler;
    return left;
  }
  static HRESULT STDMETHODCALLTYPE invoke(Interface* self, Args... args) {
    return owner(self)->function_(args...);
  }

  static constexpr VtblOf<Interface> vtable_ = {{&query_interface, &add_ref, &release}, &invoke};

  Face face_;
  IID iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

template <class Interface, class Function>
ComPtr<Interface> make_handler(const IID& iid, Function function) {
  using InvokeType = decltype(VtblOf<Interface>::Invoke);
  return Handler<Interface, InvokeType>::create(iid, std::move(function));
}

// Calls `function(args)` for each of an object's events while `alive` holds: `add` is the
// event's add_ method. The runtime may keep a handler beyond its owner, hence the flag.
template <class Sender, class EventHandler, class Function>
void subscribe(Sender* sender,
               HRESULT(STDMETHODCALLTYPE* add)(Sender*, EventHandler*, wv::EventRegistrationToken*),
               const IID& iid, std::shared_ptr<bool> alive, Function function) {
  auto handler = make_handler<EventHandler>(
      iid, [alive = std::move(alive), function = std::move(function)](auto*, auto* args) {
        if (*alive) function(args);
        return S_OK;
      });
  wv::EventRegistrationToken token{};
  add(sender, handler.get(), &token);
}

}  // namespace larkspan::host
