#include "agents/tests/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace larkspan::testing {
namespace fs = std::filesystem;

namespace {
void save(const char* name, std::string& value, bool& had) {
  const char* current = std::getenv(name);
  had = current != nullptr;
  if (had) value = current;
}
void put_back(const char* name, const std::string& value, bool had) {
  if (had) {
    ::setenv(name, value.c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}
}  // namespace

void TempHome::SetUp() {
  std::string pattern = (fs::temp_directory_path() / "larkspan-test-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  root_ = pattern;
  home_ = root_ / "home";
  data_ = home_ / ".local/share";
  bin_ = root_ / "bin";
  fs::create_directories(home_);
  fs::create_directories(bin_);
  save("HOME", saved_home_, had_home_);
  save("XDG_DATA_HOME", saved_data_, had_data_);
  save("PATH", saved_path_, had_path_);
  ::setenv("HOME", home_.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("PATH", bin_.c_str(), 1);
  // Tests must never reach the user's keyring.
  save("DBUS_SESSION_BUS_ADDRESS", saved_bus_, had_bus_);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

void TempHome::TearDown() {
  put_back("HOME", saved_home_, had_home_);
  put_back("XDG_DATA_HOME", saved_data_, had_data_);
  put_back("PATH", saved_path_, had_path_);
  put_back("DBUS_SESSION_BUS_ADDRESS", saved_bus_, had_bus_);
  std::error_code ignored;
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto& entry : fs::recursive_directory_iterator(root_, ignored)) {
    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

std::string TempHome::home(std::string_view relative) const {
  return home_.string() + "/" + std::string(relative);
}

void TempHome::put(std::string_view relative, std::string_view content) const {
  write_file(home(relative), content);
}

std::string TempHome::get(std::string_view relative) const { return read_file(home(relative)); }

void TempHome::put_program(const fs::path& path) const {
  write_file(path, "#!/bin/sh\nexit 0\n");
  fs::permissions(path, fs::perms::owner_all);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace larkspan::testing
