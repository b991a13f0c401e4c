#pragma once
// What the Win32 implementation files share: the handle owners and the error and path
// helpers. Windows builds only. Every call goes through the wide-character APIs; text crosses
// these files as UTF-8.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "agents/platform/system_platform.h"

namespace larkspan::platform {

// Owns a handle that `Close` gives back (CloseHandle, FindClose). Both "no handle" values of
// the API family count as empty.
template <BOOL(WINAPI* Close)(HANDLE)>
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes now so that a failing close can be reported.
  bool close() {
    if (!valid()) return true;
    return Close(std::exchange(handle_, nullptr)) != FALSE;
  }
  void reset() { (void)close(); }

 private:
  HANDLE handle_ = nullptr;
};

// A kernel handle: a file, a process, a snapshot.
using UniqueHandle = OwnedHandle<::CloseHandle>;
// A search begun with FindFirstFileExW.
using FindHandle = OwnedHandle<::FindClose>;

struct LocalFreeDeleter {
  void operator()(void* memory) const { ::LocalFree(memory); }
};

// text.cpp: "<system description> (os error N)".
Error os_error(DWORD code);
Error last_error();

// environment.cpp: a variable of this process's environment; none when unset.
std::optional<std::wstring> wide_environment_variable(const wchar_t* name);

// files.cpp: a base and a relative part, with a backslash between them where none is.
std::wstring join_wide(std::wstring_view base, std::wstring_view relative);

}  // namespace larkspan::platform
