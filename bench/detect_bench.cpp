// `detect` of a command-line agent, against the old way of finding a program: starting a
// `which`-style lookup process per call. Both run in one process, on the same PATH.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agents/catalog/detect.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A home with a Claude settings file and a PATH of several folders, the program in the last.
struct Fixture {
  fs::path root;
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "larkspan-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    fs::create_directories(root / "home/.claude");
    std::ofstream(root / "home/.claude/settings.json")
        << R"({"env":{"ANTHROPIC_AUTH_TOKEN":"sk-ls-0123456789abcdef0123456789abcdef0123456789abcdef"}})";
    std::string path;
    for (int i = 0; i < 8; ++i) {
      fs::path folder = root / ("bin" + std::to_string(i));
      fs::create_directories(folder);
      path += (path.empty() ? "" : ":") + folder.string();
    }
    fs::path program = root / "bin7/claude";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("PATH", (path + ":/usr/bin:/bin").c_str(), 1);
    // An installed program has not just changed: `detect` reads again the version of a file
    // changed within the last second.
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void BM_detect_command_line_agent(benchmark::State& state) {
  (void)fixture();
  auto& os = larkspan::platform::system_platform();
  for (auto _ : state) {
    auto record = larkspan::agents::detect(os, "claude-cli",
                                           "sk-ls-0123456789abcdef0123456789abcdef0123456789abcdef",
                                           "https://gw.test");
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_detect_command_line_agent)->Unit(benchmark::kMicrosecond);

// The same, with the program file changed before each call, so its version is read every time.
void BM_detect_program_just_changed(benchmark::State& state) {
  const std::string program = (fixture().root / "bin7/claude").string();
  auto& os = larkspan::platform::system_platform();
  for (auto _ : state) {
    state.PauseTiming();
    ::utimensat(AT_FDCWD, program.c_str(), nullptr, 0);
    state.ResumeTiming();
    auto record = larkspan::agents::detect(os, "claude-cli",
                                           "sk-ls-0123456789abcdef0123456789abcdef0123456789abcdef",
                                           "https://gw.test");
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_detect_program_just_changed)->Unit(benchmark::kMicrosecond);

// One lookup process per call, as a `where`/`which` based lookup would do.
void BM_spawned_which_lookup(benchmark::State& state) {
  (void)fixture();
  const char* which = "/usr/bin/which";
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(which), const_cast<char*>("claude"), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, which, &actions, nullptr, argv, environ) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
  }
}
BENCHMARK(BM_spawned_which_lookup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
