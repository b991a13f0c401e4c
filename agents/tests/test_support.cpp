/*
 * Fixtures and helpers for the agent tests. TempHome gives each test a fresh temporary root with
 * home and bin folders and points HOME and PATH at them. It unsets the variables that agents read,
 * and TearDown puts every saved variable back. While a test runs, active_test_folders exposes its
 * home and data folders. The rest are file helpers, a stub program writer, a Gemini settings
 * builder, an open_folder case checker and a gtest printer for Tree.
 */
#include "agents/tests/test_support.h"

#include "agents/tries/process.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace larkspan::testing {
namespace fs = std::filesystem;

namespace {

// Set in SetUp and cleared in TearDown; between tests active_test_folders gives nullptr.
std::optional<TestFolders> active_folders;

// Variables a test may change; each is put back as it was.
constexpr const char* guarded_variables[] = {"HOME", "XDG_DATA_HOME", "PATH", "PATHEXT",
                                             "DBUS_SESSION_BUS_ADDRESS"};
// Variables the agents read, which would change what tests see; unset during a test.
constexpr const char* agent_variables[] = {
    "KIMI_SHARE_DIR", "KIMI_BASE_URL",  "KIMI_API_KEY",          "KIMI_MODEL_NAME",
    "GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_GEMINI_BASE_URL"};

// create_directory returns false when the name already exists. So a clash with another test's
// folder leads to a new random name, and after 100 clashes this throws.
fs::path make_unique_folder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ostringstream name;
    name << "larkspan-test-" << std::hex << random();
    fs::path folder = fs::temp_directory_path() / name.str();
    if (fs::create_directory(folder)) return folder;
  }
  throw std::runtime_error("no free temporary folder name");
}

}  // namespace

const TestFolders* active_test_folders() { return active_folders ? &*active_folders : nullptr; }

// Keeps unset apart from empty, so TearDown can restore either state exactly.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#ifdef _WIN32
// _putenv_s updates the C runtime's copy and the process environment that Win32 reads.
void set_env(const char* name, const std::string& value) { ::_putenv_s(name, value.c_str()); }
// On Windows, _putenv_s with an empty value removes the variable rather than setting it to empty.
void unset_env(const char* name) { ::_putenv_s(name, ""); }
#else
// The overwrite flag 1 replaces any value already set.
void set_env(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
void unset_env(const char* name) { ::unsetenv(name); }
#endif

void TempHome::SetUp() {
  root_ = make_unique_folder();
  home_ = root_ / "home";
  bin_ = root_ / "bin";
  fs::create_directories(home_);
  fs::create_directories(bin_);
  // Each value is saved before anything changes it, so TearDown restores what the process had
  // before the test.
  for (const char* name : guarded_variables) saved_.push_back({name, get_env(name)});
  for (const char* name : agent_variables) {
    saved_.push_back({name, get_env(name)});
    unset_env(name);
  }

  platform::Platform& os = platform::system_platform();
  const bool windows = os.kind() == platform::OsKind::windows;
  // The data folder follows the platform default (AppData/Local or .local/share), which is what
  // readers fall back to once XDG_DATA_HOME is unset below.
  const std::string local_app_data =
      os.join(home_.string(), windows ? "AppData/Local" : ".local/share");
  data_ = local_app_data;
  active_folders = TestFolders{home_.string(), local_app_data};

  set_env("HOME", home_.string());
  unset_env("XDG_DATA_HOME");
  // PATH holds only bin_, so only programs a test puts there can be found.
  set_env("PATH", bin_.string());
  // Tests must never reach the user's keyring.
  unset_env("DBUS_SESSION_BUS_ADDRESS");
  unset_env("KIMI_SHARE_DIR");
}

void TempHome::TearDown() {
  // Cleared first, so nothing sees the folders while they are being removed.
  active_folders.reset();
  for (const auto& [name, value] : saved_) {
    if (value) {
      set_env(name, *value);
    } else {
      unset_env(name);
    }
  }
  saved_.clear();
  std::error_code ignored;
  // Owner rights are added back to the root and to every entry first, so files or folders a test
  // made read-only cannot stop remove_all. Errors are ignored, as cleanup is best effort.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string TempHome::home(std::string_view relative) const {
  return platform::system_platform().join(home_.string(), relative);
}

std::string TempHome::backup_path(std::string_view relative, std::string_view suffix) const {
  // For ".claude/settings.json" with suffix ".bak", this gives settings.json.bak inside home's
  // .claude folder. A name without a slash goes straight into home.
  const auto slash = relative.rfind('/');
  const std::string folder =
      slash == std::string_view::npos ? home_.string() : home(relative.substr(0, slash));
  const std::string_view name =
      slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  return platform::system_platform().join(folder, std::string(name) + std::string(suffix));
}

void TempHome::put(std::string_view relative, std::string_view content) const {
  write_file(home(relative), content);
}

std::string TempHome::get(std::string_view relative) const { return read_file(home(relative)); }

fs::path TempHome::put_program(fs::path path) const {
  if (platform::system_platform().kind() == platform::OsKind::windows) {
    // Only its existence matters to the lookups; starting one is left to the Windows tests.
    if (!path.has_extension()) path += ".exe";
    // Windows writes just the "MZ" header and adds .exe when there is no extension. Elsewhere the
    // file is a script that exits 0, with permissions set to exactly owner_all.
    write_file(path, "MZ");
  } else {
    write_file(path, "#!/bin/sh\nexit 0\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  return path;
}

std::string read_file(const fs::path& path) {
  // A file that cannot be opened gives an empty string rather than an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  // Missing parent folders are made first, and trunc replaces any earlier content.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string new_gemini_settings(const std::string& model) {
  return "{\n"
         "  \"model\": {\n"
         "    \"name\": \"" +
         model +
         "\"\n"
         "  },\n"
         "  \"security\": {\n"
         "    \"auth\": {\n"
         "      \"selectedType\": \"gemini-api-key\"\n"
         "    }\n"
         "  }\n"
         "}";
}

void expect_open_folder(RecordingPlatform& recorder, std::span<const OpenFolderCase> cases) {
  for (const auto& c : cases) {
    // Cleared for each case, so the check sees only this case's calls: exactly one folder when
    // c.opened is set, and none otherwise.
    recorder.opened_folders.clear();
    agents::open_folder(recorder, c.path);
    const std::vector<std::string> expected =
        c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{};
    EXPECT_EQ(recorder.opened_folders, expected) << c.path;
  }
}

}  // namespace larkspan::testing

namespace larkspan::agents {

// Leaves print their value and objects print as {key: member, ...}, recursing in member order, so
// gtest failure messages show the whole tree.
void PrintTo(const Tree& tree, std::ostream* out) {
  if (!tree.is_object) {
    *out << tree.value;
    return;
  }
  *out << "{";
  const char* separator = "";
  for (const auto& [key, member] : tree.members) {
    *out << separator << key << ": ";
    PrintTo(member, out);
    separator = ", ";
  }
  *out << "}";
}

}  // namespace larkspan::agents
