#pragma once
// Small Win32 helpers of the Windows front end: handles that close themselves, functions looked
// up at run time, and the program's own path.

#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

namespace larkspan::host {

// A handle closed by `Close` when its owner goes away.
template <auto Close>
struct CloseWith {
  template <class Handle>
  void operator()(Handle handle) const {
    Close(handle);
  }
};
template <class Handle, auto Close>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, CloseWith<Close>>;

using UniqueHandle = Owned<HANDLE, &::CloseHandle>;
using UniqueLibrary = Owned<HMODULE, &::FreeLibrary>;
using UniqueKey = Owned<HKEY, &::RegCloseKey>;
using UniqueIcon = Owned<HICON, &::DestroyIcon>;

// An export or an optional system function, looked up at run time; null when absent.
template <class Function>
Function find_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  // Through the generic function pointer type, which any function pointer converts from.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

// The full path of this program's executable; empty when the system cannot say.
inline std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace larkspan::host
