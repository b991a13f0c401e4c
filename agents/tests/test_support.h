#pragma once
// A private home for each test: HOME, XDG_DATA_HOME and PATH point into a fresh temporary
// folder, so tests touch real files without touching the user's.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace larkspan::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path data_;
  std::filesystem::path bin_;

  std::string home(std::string_view relative) const;
  // Writes a file under the home folder, creating its folders.
  void put(std::string_view relative, std::string_view content) const;
  std::string get(std::string_view relative) const;
  // An executable stub on PATH (or anywhere under the home folder).
  void put_program(const std::filesystem::path& path) const;

 private:
  std::string saved_home_, saved_data_, saved_path_;
  bool had_home_ = false, had_data_ = false, had_path_ = false;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace larkspan::testing
