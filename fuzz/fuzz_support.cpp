#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace larkspan::fuzzing {
namespace {

using platform::CopyMode;
using platform::FileAccess;

[[noreturn]] void escape(const char* what, const std::string& path) {
  std::fprintf(stderr, "fuzz: %s outside the sandbox: %s\n", what, path.c_str());
  std::abort();
}

void check_inside(const char* what, const std::string& path) {
  const auto normal = std::filesystem::path(path).lexically_normal().string();
  if (!normal.starts_with(sandbox_home() + "/")) escape(what, path);
}

class Guarded final : public platform::Platform {
 public:
  platform::OsKind kind() const override { return real().kind(); }
  std::string name() const override { return real().name(); }
  std::string home_dir() override { return real().home_dir(); }
  std::string local_app_data_dir() override { return real().local_app_data_dir(); }
  std::string join(std::string_view base, std::string_view relative) const override {
    return real().join(base, relative);
  }
  platform::PathParts split(std::string_view path) const override { return real().split(path); }
  bool exists(const std::string& path) override { return real().exists(path); }
  Result<std::string> read_file(const std::string& path) override { return real().read_file(path); }
  Result<void> create_directories(const std::string& path) override {
    check_inside("create_directories", path);
    return real().create_directories(path);
  }
  Result<void> write_new_file(const std::string& path, std::string_view bytes,
                              FileAccess access) override {
    check_inside("write_new_file", path);
    return real().write_new_file(path, bytes, access);
  }
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    check_inside("replace_file", to);
    return real().replace_file(from, to);
  }
  Result<void> copy_file(const std::string& from, const std::string& to, CopyMode mode,
                         FileAccess access) override {
    check_inside("copy_file", to);
    return real().copy_file(from, to, mode, access);
  }
  Result<void> remove_file(const std::string& path) override {
    check_inside("remove_file", path);
    return real().remove_file(path);
  }
  Result<std::vector<std::string>> list_directory(const std::string& path) override {
    return real().list_directory(path);
  }
  std::optional<std::string> find_on_path(std::string_view program) override {
    return real().find_on_path(program);
  }
  bool start_detached(const std::vector<std::string>&) override { return false; }
  void terminate_processes(const std::vector<std::string>&) override {}
  void open_url(const std::string& url) override {
    if (!url.starts_with("http://") && !url.starts_with("https://") && !url.starts_with("HTTP") &&
        !url.starts_with("Http")) {
      escape("open_url of a non-web URL", url);
    }
  }
  void open_folder(const std::string&) override {}
  std::int64_t unix_time() override { return real().unix_time(); }
  std::string sha256_hex(std::string_view bytes) override { return real().sha256_hex(bytes); }
  Result<std::string> protect_secret(std::string_view plain) override {
    return real().protect_secret(plain);
  }
  Result<std::string> unprotect_secret(std::string_view text) override {
    return real().unprotect_secret(text);
  }

 private:
  static platform::Platform& real() { return platform::system_platform(); }
};

}  // namespace

const std::string& sandbox_home() {
  static const std::string home = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "larkspan-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const std::string path = std::filesystem::path(pattern).lexically_normal().string();
    ::setenv("HOME", path.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("PATH", (path + "/no-programs").c_str(), 1);
    return path;
  }();
  return home;
}

platform::Platform& guarded_platform() {
  (void)sandbox_home();
  static Guarded instance;
  return instance;
}

}  // namespace larkspan::fuzzing
