// Who and where the user is on POSIX: the OS's name, the user's folders, the environment.

#include <pwd.h>

#include <cstdlib>

#include "agents/platform/posix/internal.h"

namespace larkspan::platform {

OsKind SystemPlatform::kind() const { return OsKind::linux_desktop; }

std::string SystemPlatform::name() const { return "linux"; }

std::string SystemPlatform::home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return found->pw_dir;
  }
  return ".";
}

std::string SystemPlatform::local_app_data_dir() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data != '\0') {
    return data;
  }
  return join(home_dir(), ".local/share");
}

std::optional<std::string> SystemPlatform::environment_variable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The environment of later processes comes from files this program does not interpret
// (shell profiles); only this process's own environment is known.
std::vector<StoredVariable> SystemPlatform::stored_environment_variable(std::string_view) {
  return {};
}

}  // namespace larkspan::platform
