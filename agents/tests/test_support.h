#pragma once
// A private home for each test: HOME, XDG_DATA_HOME and PATH point into a fresh temporary
// folder, so tests touch real files without touching the user's. The platforms below report
// that folder as the user's profile too, because the Windows known folders ignore the
// environment.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agents/formats/merge.h"
#include "agents/platform/forwarding.h"

namespace larkspan::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path data_;
  std::filesystem::path bin_;

  // A path under the home folder as the platform joins it (a backslash on Windows).
  std::string home(std::string_view relative) const;
  // Where a backup of home(relative) lands: the file's folder joined with name + suffix.
  std::string backup_path(std::string_view relative, std::string_view suffix) const;
  // Writes a file under the home folder, creating its folders.
  void put(std::string_view relative, std::string_view content) const;
  std::string get(std::string_view relative) const;
  // An executable stub on PATH (or anywhere under the home folder). On Windows a name without
  // an extension gets ".exe". Returns the path made.
  std::filesystem::path put_program(std::filesystem::path path) const;

 private:
  struct Saved {
    const char* name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

// The running TempHome's folders, which the test platforms report as the user's.
struct TestFolders {
  std::string home;
  std::string local_app_data;
};
const TestFolders* active_test_folders();

// Environment access for tests on every OS.
std::optional<std::string> get_env(const char* name);
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);

// Forwards every call to the real platform, except that the user's folders are the running
// TempHome's; tests override what they need to fake or break.
class ForwardingPlatform : public platform::ForwardingPlatform {
 public:
  std::string home_dir() override {
    const TestFolders* folders = active_test_folders();
    return folders != nullptr ? folders->home : platform::ForwardingPlatform::home_dir();
  }
  std::string local_app_data_dir() override {
    const TestFolders* folders = active_test_folders();
    return folders != nullptr ? folders->local_app_data
                              : platform::ForwardingPlatform::local_app_data_dir();
  }
};

// Records every process and opener call instead of starting anything; the clock is fixed.
class RecordingPlatform : public ForwardingPlatform {
 public:
  std::vector<std::vector<std::string>> started;
  std::vector<std::string> opened_urls;
  std::vector<std::string> opened_folders;
  std::vector<std::vector<std::string>> terminated;
  std::int64_t now = 1700000000;

  bool start_detached(const std::vector<std::string>& argv) override {
    started.push_back(argv);
    return true;
  }
  void terminate_processes(const std::vector<std::string>& executables) override {
    terminated.push_back(executables);
  }
  void open_url(const std::string& url) override { opened_urls.push_back(url); }
  void open_folder(const std::string& path) override { opened_folders.push_back(path); }
  std::int64_t unix_time() override { return now; }
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// The settings.json a new Gemini user gets.
std::string new_gemini_settings(const std::string& model);

// A path handed to agents::open_folder, and what must reach the file manager (none: refused).
struct OpenFolderCase {
  std::string path;
  std::optional<std::string> opened;
};
void expect_open_folder(RecordingPlatform& recorder, std::span<const OpenFolderCase> cases);

}  // namespace larkspan::testing

// The names every agents suite uses, declared once here rather than at the top of each file.
namespace larkspan::agents {
// A settings tree prints as the values it holds when a comparison fails.
void PrintTo(const Tree& tree, std::ostream* out);

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingPlatform;
using testing::TempHome;
}  // namespace larkspan::agents
