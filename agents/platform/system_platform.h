#pragma once
// The platform of the OS this program is built for: one declaration, whose members each OS
// folder (posix/, windows/) defines in one file per concern; CMake compiles the folder of the
// OS being built for. Only the implementation files include this; shared logic goes through
// platform.h.

#include "agents/platform/platform.h"

namespace larkspan::platform {

class SystemPlatform final : public Platform {
 public:
  // environment.cpp: who and where the user is.
  OsKind kind() const override;
  std::string name() const override;
  std::string home_dir() override;
  std::string local_app_data_dir() override;
  std::optional<std::string> environment_variable(std::string_view name) override;
  std::vector<StoredVariable> stored_environment_variable(std::string_view name) override;

  // common.cpp: the clock.
  std::int64_t unix_time() override;

  // files.cpp: paths, files, folders and links.
  std::string join(std::string_view base, std::string_view relative) const override;
  PathParts split(std::string_view path) const override;
  bool exists(const std::string& path) override;
  Result<std::string> read_file(const std::string& path) override;
  Result<std::string> read_small_file(const std::string& path, std::size_t max_bytes) override;
  Result<void> create_directories(const std::string& path) override;
  Result<void> create_private_directories(const std::string& path) override;
  Result<std::optional<FileStatus>> file_status(const std::string& path) override;
  Result<void> set_file_mode(const std::string& path, FileMode mode) override;
  Result<void> write_new_file(const std::string& path, std::string_view bytes,
                              FileAccess access) override;
  Result<void> replace_file(const std::string& from, const std::string& to) override;
  Result<bool> move_to_new_name(const std::string& from, const std::string& to) override;
  Result<void> remove_file(const std::string& path) override;
  Result<std::vector<std::string>> list_directory(const std::string& path) override;
  Result<std::string> create_temporary_folder() override;
  Result<void> remove_tree(const std::string& path) override;
  Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override;
  std::optional<std::string> resolve_links(const std::string& path) override;
  std::optional<std::string> link_target(const std::string& path) override;
  Result<void> create_symbolic_link(const std::string& target, const std::string& path) override;

  // processes.cpp: finding, starting and ending programs.
  std::optional<std::string> find_on_path(std::string_view program) override;
  bool start_detached(const std::vector<std::string>& argv) override;
  void terminate_processes(const std::vector<std::string>& executables) override;
  void open_url(const std::string& url) override;
  void open_folder(const std::string& path) override;
  Result<CapturedRun> run_captured(const CaptureRequest& request,
                                   const CancelFlag& cancel) override;

  // version.cpp on Windows, processes.cpp elsewhere: the version resource of a program file.
  std::optional<std::string> program_version(const std::string& path) override;

  // secrets.cpp: hashing and the user's protected secrets.
  std::string sha256_hex(std::string_view bytes) override;
  Result<std::string> protect_secret(std::string_view plain) override;
  Result<std::string> unprotect_secret(std::string_view protected_text) override;
};

}  // namespace larkspan::platform
