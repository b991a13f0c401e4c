/*
 * Wraps the forwarding platform so a fuzzed run cannot reach outside a temporary home: each
 * file-changing call checks its target path against sandbox_home() and aborts with a message on
 * stderr before forwarding anything outside it. Starting and terminating processes do nothing,
 * open_url aborts on anything but an http or https URL, and open_folder only checks its path.
 * sandbox_home() creates the folder once and points HOME and PATH into it, and guarded_platform()
 * calls it first, so the environment is rewritten before the guarded instance exists.
 */
#include "fuzz/fuzz_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "agents/platform/forwarding.h"

namespace larkspan::fuzzing {
namespace {

using platform::FileAccess;
using platform::FileMode;

// Aborts so the fuzzer records the escape as a crash, after naming the call and the offending
// path.
[[noreturn]] void escape(const char* what, const std::string& path) {
  std::fprintf(stderr, "fuzz: %s outside the sandbox: %s\n", what, path.c_str());
  std::abort();
}

// The check is lexical only: ".." is collapsed without touching the disk and links are not
// followed. With home /tmp/larkspan-fuzz-abc, the path /tmp/larkspan-fuzz-abc/a/../../x normalizes
// to /tmp/x and aborts; the required trailing "/" also rejects the home itself, a sibling such as
// /tmp/larkspan-fuzz-abcd, and any relative path.
void check_inside(const char* what, const std::string& path) {
  const auto normal = std::filesystem::path(path).lexically_normal().string();
  if (!normal.starts_with(sandbox_home() + "/")) escape(what, path);
}

class Guarded final : public platform::ForwardingPlatform {
 public:
  Result<void> create_directories(const std::string& path) override {
    check_inside("create_directories", path);
    return ForwardingPlatform::create_directories(path);
  }
  Result<void> write_new_file(const std::string& path, std::string_view bytes,
                              FileAccess access) override {
    check_inside("write_new_file", path);
    return ForwardingPlatform::write_new_file(path, bytes, access);
  }
  // Only the destination is checked; the source path is forwarded unchecked, here and in
  // move_to_new_name.
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    check_inside("replace_file", to);
    return ForwardingPlatform::replace_file(from, to);
  }
  Result<void> create_private_directories(const std::string& path) override {
    check_inside("create_private_directories", path);
    return ForwardingPlatform::create_private_directories(path);
  }
  Result<void> set_file_mode(const std::string& path, FileMode mode) override {
    check_inside("set_file_mode", path);
    return ForwardingPlatform::set_file_mode(path, mode);
  }
  Result<bool> move_to_new_name(const std::string& from, const std::string& to) override {
    check_inside("move_to_new_name", to);
    return ForwardingPlatform::move_to_new_name(from, to);
  }
  Result<std::unique_ptr<platform::FileLock>> lock_file(const std::string& path) override {
    check_inside("lock_file", path);
    return ForwardingPlatform::lock_file(path);
  }
  Result<void> remove_file(const std::string& path) override {
    check_inside("remove_file", path);
    return ForwardingPlatform::remove_file(path);
  }
  // Reports failure without starting anything; terminate_processes likewise ignores its list.
  bool start_detached(const std::vector<std::string>&) override { return false; }
  void terminate_processes(const std::vector<std::string>&) override {}
  void open_url(const std::string& url) override {
    // Schemes compare without regard to case ("hTtps://x" is a web URL).
    std::string scheme = url.substr(0, url.find("://"));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
      escape("open_url of a non-web URL", url);
    }
  }
  // Only the agents' folders may be opened, and those live in the sandbox home.
  void open_folder(const std::string& path) override { check_inside("open_folder", path); }
};

}  // namespace

// The lambda runs once per process, under the thread-safe initialization of a function-local
// static.
const std::string& sandbox_home() {
  static const std::string home = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "larkspan-fuzz-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside pattern's own buffer, so pattern then names the
    // created folder.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Canonical, because the folders open_path may show are compared with links resolved.
    const std::string path = std::filesystem::canonical(pattern).string();
    ::setenv("HOME", path.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    // Kimi's configuration would follow it out of the sandbox.
    ::unsetenv("KIMI_SHARE_DIR");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PATH", (path + "/no-programs").c_str(), 1);
    // PATH names a folder this code never creates, so a program looked up by name is not found.
    return path;
  }();
  return home;
}

// sandbox_home() runs first so HOME and PATH are already rewritten when the single Guarded
// instance is constructed and first used.
platform::Platform& guarded_platform() {
  (void)sandbox_home();
  static Guarded instance;
  return instance;
}

}  // namespace larkspan::fuzzing
