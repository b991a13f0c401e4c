/*
 * Implements every pure virtual of Platform by calling the same method on a wrapped Platform with
 * the same arguments and returning its result unchanged. A subclass overrides only the calls it
 * changes; every other call reaches the wrapped platform, which by default is the single static
 * instance system_platform() returns. The wrapped platform is held by reference, so it must
 * outlive this object, and nothing here locks or orders calls. A ForwardingPlatform can itself be
 * wrapped, so several subclasses can be stacked on one inner platform.
 */
#pragma once
// A platform that passes every call on to another one. Tests and the fuzzers derive from it
// and override only what they fake, guard or break.

#include "agents/platform/platform.h"

namespace larkspan::platform {

// Each method is marked override, so a signature that drifts from Platform's fails to compile
// here.
class ForwardingPlatform : public Platform {
 public:
  // The default argument is evaluated at each construction, and every default-built forwarder
  // wraps the same static instance.
  explicit ForwardingPlatform(Platform& inner = system_platform()) : inner_(inner) {}

  // The const methods forward to const methods of the inner platform, so a subclass that overrides
  // them cannot change its own state there.
  OsKind kind() const override { return inner_.kind(); }
  std::string name() const override { return inner_.name(); }
  std::string home_dir() override { return inner_.home_dir(); }
  std::string local_app_data_dir() override { return inner_.local_app_data_dir(); }
  std::string join(std::string_view base, std::string_view relative) const override {
    return inner_.join(base, relative);
  }
  PathParts split(std::string_view path) const override { return inner_.split(path); }
  bool exists(const std::string& path) override { return inner_.exists(path); }
  Result<std::string> read_file(const std::string& path) override { return inner_.read_file(path); }
  Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) override {
    return inner_.read_small_file(path, max_bytes);
  }
  Result<void> create_directories(const std::string& path) override {
    return inner_.create_directories(path);
  }
  Result<void> create_private_directories(const std::string& path) override {
    return inner_.create_private_directories(path);
  }
  Result<std::optional<FileStatus>> file_status(const std::string& path) override {
    return inner_.file_status(path);
  }
  Result<void> set_file_mode(const std::string& path, FileMode mode) override {
    return inner_.set_file_mode(path, mode);
  }
  Result<void> write_new_file(const std::string& path, std::string_view bytes,
                              FileAccess access) override {
    return inner_.write_new_file(path, bytes, access);
  }
  Result<void> replace_file(const std::string& from, const std::string& to) override {
    return inner_.replace_file(from, to);
  }
  Result<bool> move_to_new_name(const std::string& from, const std::string& to) override {
    return inner_.move_to_new_name(from, to);
  }
  Result<void> remove_file(const std::string& path) override { return inner_.remove_file(path); }
  Result<std::vector<std::string>> list_directory(const std::string& path) override {
    return inner_.list_directory(path);
  }
  Result<std::string> create_temporary_folder() override {
    return inner_.create_temporary_folder();
  }
  Result<void> remove_tree(const std::string& path) override { return inner_.remove_tree(path); }
  // The lock object comes from the inner platform and is passed back as is, so the lock lasts as
  // long as that object.
  Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override {
    return inner_.lock_file(path);
  }
  std::optional<std::string> find_on_path(std::string_view program) override {
    return inner_.find_on_path(program);
  }
  bool start_detached(const std::vector<std::string>& argv) override {
    return inner_.start_detached(argv);
  }
  void terminate_processes(const std::vector<std::string>& executables) override {
    inner_.terminate_processes(executables);
  }
  void open_url(const std::string& url) override { inner_.open_url(url); }
  void open_folder(const std::string& path) override { inner_.open_folder(path); }
  // cancel is passed by reference, so a flag raised by the caller reaches the inner run while it
  // waits.
  Result<CapturedRun> run_captured(const CaptureRequest& request,
                                   const CancelFlag& cancel) override {
    return inner_.run_captured(request, cancel);
  }
  std::optional<std::string> environment_variable(std::string_view name) override {
    return inner_.environment_variable(name);
  }
  std::vector<StoredVariable> stored_environment_variable(std::string_view name) override {
    return inner_.stored_environment_variable(name);
  }
  std::optional<std::string> resolve_links(const std::string& path) override {
    return inner_.resolve_links(path);
  }
  std::optional<std::string> link_target(const std::string& path) override {
    return inner_.link_target(path);
  }
  Result<void> create_symbolic_link(const std::string& target, const std::string& path) override {
    return inner_.create_symbolic_link(target, path);
  }
  std::optional<std::string> program_version(const std::string& path) override {
    return inner_.program_version(path);
  }
  std::int64_t unix_time() override { return inner_.unix_time(); }
  std::string sha256_hex(std::string_view bytes) override { return inner_.sha256_hex(bytes); }
  Result<std::string> protect_secret(std::string_view plain) override {
    return inner_.protect_secret(plain);
  }
  Result<std::string> unprotect_secret(std::string_view text) override {
    return inner_.unprotect_secret(text);
  }

 private:
  // Not owned: this object never destroys the wrapped platform. Because it is a reference, it
  // cannot be pointed at another platform after construction.
  Platform& inner_;
};

}  // namespace larkspan::platform
