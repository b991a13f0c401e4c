// Who and where the user is on Windows: the OS's name, the known folders, the environment of
// this process and the registry keys later processes take theirs from.

// First: it brings windows.h, which the system headers below need.
#include "agents/platform/windows/internal.h"

#include <objbase.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "agents/platform/windows_text.h"

namespace larkspan::platform {
namespace {

struct RegistryKeyCloser {
  void operator()(HKEY key) const { ::RegCloseKey(key); }
};
using RegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

struct CoTaskMemDeleter {
  void operator()(wchar_t* memory) const { ::CoTaskMemFree(memory); }
};

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* raw = nullptr;
  HRESULT result = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  std::unique_ptr<wchar_t, CoTaskMemDeleter> owned(raw);
  if (FAILED(result) || raw == nullptr || *raw == L'\0') return std::nullopt;
  return windows_to_utf8(raw);
}

// A string value (REG_SZ or REG_EXPAND_SZ, not expanded) of an open key.
std::optional<std::wstring> registry_text(HKEY key, const std::wstring& name) {
  constexpr DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD bytes = 0;
    if (::RegGetValueW(key, nullptr, name.c_str(), flags, nullptr, nullptr, &bytes) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS status = ::RegGetValueW(key, nullptr, name.c_str(), flags, nullptr, value.data(), &got);
    if (status == ERROR_MORE_DATA) continue;  // grew between the two calls
    if (status != ERROR_SUCCESS) return std::nullopt;
    value.resize(got / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::wstring> wide_environment_variable(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return value;
}

OsKind SystemPlatform::kind() const { return OsKind::windows; }

std::string SystemPlatform::name() const { return "win32"; }

std::string SystemPlatform::home_dir() { return known_folder(FOLDERID_Profile).value_or("."); }

std::string SystemPlatform::local_app_data_dir() {
  if (auto folder = known_folder(FOLDERID_LocalAppData)) return *folder;
  return join(home_dir(), "AppData/Local");
}

std::optional<std::string> SystemPlatform::environment_variable(std::string_view name) {
  auto value = wide_environment_variable(windows_from_utf8(name).c_str());
  if (!value) return std::nullopt;
  return windows_to_utf8(*value);
}

// The registry keys new processes take their environment from (as text, as the page shows
// them): the user's, then the machine's.
std::vector<StoredVariable> SystemPlatform::stored_environment_variable(std::string_view name) {
  struct Place {
    HKEY root;
    const wchar_t* key;
    const char* text;
  };
  const Place places[] = {
      {HKEY_CURRENT_USER, L"Environment", "HKEY_CURRENT_USER\\Environment"},
      {HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
       "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"},
  };
  std::vector<StoredVariable> found;
  const std::wstring value_name = windows_from_utf8(name);
  for (const Place& place : places) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(place.root, place.key, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) {
      continue;
    }
    RegistryKey key(opened);
    if (auto value = registry_text(key.get(), value_name)) {
      found.push_back({place.text, windows_to_utf8(*value)});
    }
  }
  return found;
}

}  // namespace larkspan::platform
