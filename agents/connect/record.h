#pragma once
// The record of the files this program manages (managed-files.json in its data folder, read
// and changed only under an exclusive lock, so that two windows, or the command line beside
// the window, never lose each other's entries).
//
// Per file, keyed by its fully resolved path: the user's own version (where its bytes are kept,
// their size, hash and mode, or that there was no file): from before this program took the
// file over, with every change made while connected folded in at each reconnect; the file as
// this program last wrote it (its values and lines as salted hashes: no key is stored in the
// clear), this program's own keys in it, the service addresses it wrote, and where the agent
// reads it through a link. Records of older versions (1 to 3) are still read.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/formats/document.h"
#include "agents/formats/merge.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

inline constexpr int managed_record_version = 4;

// The user's own version of a file, from before this program took the file over.
struct Original {
  bool existed = false;
  std::string backup;  // where its bytes are kept, when it existed
  std::uint64_t size = 0;
  std::string sha256;
  platform::FileMode mode = 0;
};

// The agent reads the file through a symbolic link.
struct Link {
  std::string location;  // where the link lies (its folder resolved)
  std::string target;    // what it names, as written in it
};

struct ManagedFile {
  std::string group;  // the connection it belongs to (`connection_group`); empty from older records
  // Set while the file is under this program's management.
  std::optional<Original> original;
  // Kept by an older version, which did not record the user's own version: restore searches.
  bool original_unknown = false;
  // This program's output in this file can be told by its content.
  bool recognisable = false;
  std::vector<std::string> written;  // hashes of this program's output, oldest first
  std::optional<Link> link;
  // The user's version when this program took the file over, before any reconnect folded
  // changes into `original`.
  std::optional<Original> first;
  // The file as this program last wrote it (C).
  Written output;
  platform::FileMode output_mode = 0;  // the mode it was left with; 0: not known
  std::vector<KeyPath> ours;           // this program's keys in it
  std::vector<std::string> roots;      // the service addresses written to it
  // Set at reconnects: our keys the user had changed, which went back to their own values,
  // and the copies of the file as it was then, where something of it could not be kept.
  std::vector<KeyPath> overridden;
  std::vector<std::string> set_aside;
  std::size_t folded = 0;   // changes folded into `original` at reconnects
  bool not_folded = false;  // what changed before a reconnect is only in `set_aside`
};

// The record lets go of the file: it is the user's alone again, or is taken over afresh.
void let_go(ManagedFile& managed);

// The user's version as the record names it: its backup beside `real`, or another backup
// there with the same bytes (the named one may have been deleted). None when neither is there.
struct OriginalBytes {
  std::string path;
  std::string bytes;
  platform::FileMode mode = 0;
};
std::optional<OriginalBytes> original_bytes(platform::Platform& os, const Original& original,
                                            const std::string& real);

// Where the record lives.
std::string managed_state_path(platform::Platform& os);

class ManagedState {
 public:
  static Result<ManagedState> open(platform::Platform& os);

  // The entry of `key`, made when missing.
  ManagedFile& entry(const std::string& key);
  ManagedFile* find(const std::string& key);
  // The entry whose link lies at `location`.
  std::pair<std::string, ManagedFile*> find_link(const std::string& location);
  // Moves an entry to another key (a record of an older version, keyed as the agent reads it).
  void rekey(const std::string& from, const std::string& to);

  std::vector<std::pair<std::string, ManagedFile>>& files() { return files_; }

  Result<void> save();

 private:
  ManagedState(platform::Platform& os, std::string path, std::unique_ptr<platform::FileLock> lock)
      : os_(&os), path_(std::move(path)), lock_(std::move(lock)) {}
  Result<void> load();

  platform::Platform* os_;
  std::string path_;
  std::unique_ptr<platform::FileLock> lock_;
  std::vector<std::pair<std::string, ManagedFile>> files_;
};

// How many hashes of earlier output are remembered per file.
inline constexpr std::size_t written_history_limit = 64;

void remember_output(ManagedFile& managed, std::string hash);
bool is_own_output(const ManagedFile* managed, const std::string& hash);
bool is_last_output(const ManagedFile* managed, const std::string& hash);

}  // namespace larkspan::agents
