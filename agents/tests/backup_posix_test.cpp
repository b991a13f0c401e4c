// Backup cases that need POSIX: file modes, a process killed mid-write, and a user that is
// not allowed to write.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "agents/backup.h"
#include "agents/tests/test_support.h"
#include "agents/writers.h"

namespace larkspan::agents {
namespace {

namespace fs = std::filesystem;
using testing::RecordingPlatform;
using testing::TempHome;

class PosixBackup : public TempHome {
 protected:
  RecordingPlatform os;  // fixed clock: every write lands in the same second

  void connect(const std::string& agent, const std::string& key) {
    auto record = install(os, {.agent_id = agent,
                               .model_api_base_url = "http://127.0.0.1:9/v1",
                               .api_key = key,
                               .model = "m"});
    EXPECT_TRUE(record.has_value()) << (record ? "" : record.error().message);
  }
};

TEST_F(PosixBackup, KeyFilesAndTheirBackupsArePrivate) {
  put(".claude/settings.json", "{}");
  ::chmod(home(".claude/settings.json").c_str(), 0644);
  connect("claude-cli", "k");
  for (const std::string& file :
       {home(".claude/settings.json"), home(".claude/settings.json.bak.1700000000")}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
}

// The process dies between writing the new content and putting it in place.
class DyingBeforeRename : public RecordingPlatform {
 public:
  Result<void> replace_file(const std::string&, const std::string&) override { ::_exit(9); }
};

TEST_F(PosixBackup, AKillBeforeTheRenameLeavesTheOldFileWhole) {
  const std::string original(100000, 'u');
  put(".claude/settings.json", original);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DyingBeforeRename dying;
    (void)install(
        dying, {.agent_id = "claude-cli", .model_api_base_url = "x", .api_key = "k", .model = "m"});
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(get(".claude/settings.json"), original);
}

TEST_F(PosixBackup, AnUnwritableFolderGivesTheSystemErrorAndKeepsTheOriginal) {
  put(".gemini/settings.json", R"({"theme":"dark"})");
  // Root ignores permission bits, so the write runs in a child that has given up root.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home_ / ".gemini", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(home_ / ".gemini/settings.json", fs::perms::owner_read | fs::perms::others_read);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    RecordingPlatform unprivileged;
    auto record = install(
        unprivileged,
        {.agent_id = "gemini-cli", .model_api_base_url = "x", .api_key = "k", .model = "m"});
    std::string message = record ? "unexpected success" : record.error().message;
    (void)!::write(pipe_fds[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(message, std::string(std::strerror(EACCES)) + " (os error 13)");
  EXPECT_EQ(get(".gemini/settings.json"), R"({"theme":"dark"})");
}

}  // namespace
}  // namespace larkspan::agents
