#include "agents/connect/files.h"

#include <random>

namespace larkspan::agents {
namespace {

using platform::FileAccess;
using platform::FileMode;
using platform::Platform;

// Same-second backups probe at most this many names.
constexpr int backup_name_attempts = 1000;

std::string temporary_name(std::string_view name) {
  // Fresh randomness for every name: forked processes must not share a sequence.
  std::random_device random;
  return "." + std::string(name) + ".tmp-" + std::to_string(random()) + std::to_string(random());
}

// Creates `path` holding `bytes`. Nothing is left behind on failure.
Result<void> write_new(Platform& os, const std::string& path, std::string_view bytes,
                       std::optional<FileMode> mode, FileAccess access) {
  auto written = os.write_new_file(path, bytes, mode ? FileAccess::private_to_user : access);
  if (written && mode && *mode != owner_read_write) written = os.set_file_mode(path, *mode);
  if (!written) {
    (void)os.remove_file(path);
    return written.error();
  }
  return ok();
}

// Counter suffixes that keep sorting upward in byte order: 1..9, 91..99, 991..999, ...
void advance_counter(std::string& counter) {
  if (counter.empty()) {
    counter = "1";
  } else if (counter.back() < '9') {
    ++counter.back();
  } else {
    counter += '1';
  }
}

}  // namespace

std::string sibling(Platform& os, const std::string& path, std::string_view name) {
  const std::string folder = os.split(path).folder;
  return folder.empty() ? std::string(name) : os.join(folder, name);
}

Result<void> write_atomically(Platform& os, const std::string& path, std::string_view bytes,
                              std::optional<FileMode> mode, FileAccess access) {
  const std::string temporary = sibling(os, path, temporary_name(os.split(path).name));
  if (auto written = write_new(os, temporary, bytes, mode, access); !written) return written;
  if (auto replaced = os.replace_file(temporary, path); !replaced) {
    (void)os.remove_file(temporary);
    return replaced;
  }
  return ok();
}

Result<std::string> make_backup(Platform& os, const std::string& path, std::string_view content,
                                FileMode mode) {
  const std::string name = os.split(path).name;
  const std::string temporary = sibling(os, path, temporary_name(name));
  if (auto written = write_new(os, temporary, content, mode, FileAccess::private_to_user);
      !written) {
    return written.error();
  }
  const std::string base = name + ".bak." + std::to_string(os.unix_time());
  std::string counter;
  for (int attempt = 0; attempt < backup_name_attempts; ++attempt) {
    const std::string backup = sibling(os, path, counter.empty() ? base : base + "-" + counter);
    auto moved = os.move_to_new_name(temporary, backup);
    if (!moved) {
      (void)os.remove_file(temporary);
      return moved.error();
    }
    if (*moved) return backup;
    advance_counter(counter);
  }
  (void)os.remove_file(temporary);
  return Error{"no free backup name beside " + path};
}

FileMode kept_mode(FileMode mode, FileAccess access) {
  const FileMode kept = (mode & 0777) | owner_read_write;
  return access == FileAccess::private_to_user ? kept & owner_read_write : kept;
}

Result<void> put_link(Platform& os, const std::string& path, const std::string& target) {
  const std::string temporary = sibling(os, path, temporary_name(os.split(path).name));
  if (auto made = os.create_symbolic_link(target, temporary); !made) return made;
  if (auto replaced = os.replace_file(temporary, path); !replaced) {
    (void)os.remove_file(temporary);
    return replaced;
  }
  return ok();
}

Error unfollowable_link(const std::string& path) {
  return Error{"the link " + path + " cannot be followed (a loop, or unreadable)"};
}

Error write_protected(const std::string& path) {
  return Error{"the file " + path + " is read-only; it was left as it is"};
}

Error failed_on(const std::string& path, const Error& error) {
  if (error.message.find(path) != std::string::npos) return error;
  return Error{path + ": " + error.message};
}

}  // namespace larkspan::agents
