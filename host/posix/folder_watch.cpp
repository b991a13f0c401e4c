// Folder watches on Linux: inotify, with an eventfd to wake the waiting thread.

#include "host/folder_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace larkspan::host {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Entries appearing, going, renamed, written or given other rights; and the folder itself
// going. Links to folders are followed: the folder a link leads to is what the agent reads.
constexpr std::uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;
// One read takes this much; a flood is read in helpings of at most `reads_per_wait` reads.
constexpr std::size_t read_bytes = 64 * 1024;
constexpr int reads_per_wait = 16;

class InotifyWatch final : public FolderWatch {
 public:
  InotifyWatch(int inotify, int wake) : inotify_(inotify), wake_(wake) {}

  WatchAdded add(const std::string& folder) override {
    const int id = ::inotify_add_watch(inotify_.get(), folder.c_str(), watched_events);
    if (id >= 0) return {WatchAdded::Outcome::watching, id};
    // ENOSPC: max_user_watches is used up; ENOMEM counts the same, as the kernel says no more.
    if (errno == ENOSPC || errno == ENOMEM) return {WatchAdded::Outcome::limit, 0};
    return {WatchAdded::Outcome::absent, 0};
  }

  void remove(WatchId id) override { ::inotify_rm_watch(inotify_.get(), static_cast<int>(id)); }

  void wait(std::optional<Clock::time_point> deadline, FolderChanges& out) override {
    if (!named_) {
      // The reading thread under a name of its own, so that its wake-ups can be counted.
      ::pthread_setname_np(::pthread_self(), "agent-watch");
      named_ = true;
    }
    std::array<pollfd, 2> fds{{{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}}};
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 24 * 3600 * 1000));
    }
    if (::poll(fds.data(), fds.size(), timeout) <= 0) return;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto drained = ::read(wake_.get(), &count, sizeof count);
    }
    if ((fds[0].revents & POLLIN) == 0) return;
    for (int i = 0; i < reads_per_wait; ++i) {
      const ssize_t got = ::read(inotify_.get(), buffer_.data(), buffer_.size());
      if (got <= 0) break;
      parse(static_cast<std::size_t>(got), out);
    }
  }

  void wake() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  void parse(std::size_t size, FolderChanges& out) {
    std::size_t at = 0;
    while (at + sizeof(inotify_event) <= size) {
      inotify_event event{};
      std::memcpy(&event, buffer_.data() + at, sizeof event);
      const char* name = buffer_.data() + at + sizeof event;
      at += sizeof event + event.len;
      if (at > size) break;
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        out.overflow = true;
        continue;
      }
      if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        out.changes.push_back({event.wd, "", true});
        continue;
      }
      if (event.len == 0) continue;
      out.changes.push_back({event.wd, std::string(name, ::strnlen(name, event.len)), false});
    }
  }

  Descriptor inotify_;
  Descriptor wake_;
  bool named_ = false;
  // Aligned for inotify_event, as the kernel writes them.
  alignas(inotify_event) std::array<char, read_bytes> buffer_{};
};

}  // namespace

Result<std::unique_ptr<FolderWatch>> open_folder_watch() {
  const int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify < 0) {
    return Error{std::string("cannot start inotify: ") + std::strerror(errno)};
  }
  const int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    const int error = errno;
    ::close(inotify);
    return Error{std::string("cannot make an eventfd: ") + std::strerror(error)};
  }
  return std::unique_ptr<FolderWatch>(new InotifyWatch(inotify, wake));
}

}  // namespace larkspan::host
