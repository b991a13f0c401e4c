#pragma once
// What this program knows about one agent, as one record. Each agent family fills in its
// agent records in a file of its own under catalog/agents/, listed by the registry there; the
// catalog, detection, the writers, restore, the process actions and the tries read these records
// and name no agent. Behaviour is data where it can be; where an agent needs code of its own (a
// writer, an answer reader), the record points to a function in that agent's file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/catalog/agent_output.h"
#include "agents/formats/document.h"
#include "agents/formats/merge.h"
#include "agents/platform/platform.h"
#include "agents/result.h"

namespace larkspan::agents {

enum class AgentKind { command_line, desktop };

// A file or program location, relative to one of the user's folders or absolute.
struct Place {
  enum class Base { home, local_app_data, absolute };
  Base base = Base::home;
  std::string_view path{};
};

// Places per OS, tried in order.
struct Places {
  std::vector<Place> windows{};
  std::vector<Place> other{};
};

// The text of each connection file, by its position in the connection; none for a file that is
// missing, unreadable or not UTF-8.
using FileTexts = std::vector<std::optional<std::string>>;

// A string value in one of a connection's files, read in that file's format.
struct ValueAt {
  std::size_t file = 0;  // its position in the connection
  KeyPath key{};
};

// One sign that a file holds this program's connection.
struct ConnectionMark {
  enum class Test {
    present,        // something stands at `key`
    equals,         // the string at `key` is `value`
    names_service,  // the string at `key` is the service's base URL (any "/v1" dropped)
  };
  KeyPath key{};
  Test test = Test::present;
  std::string_view value{};
};

// What a writer puts in: the service's root (`api_root`), the key and the model.
struct ConnectionValues {
  std::string root;
  std::string api_key;
  std::string model;
};

// The writer of one file: the user's text (empty when there is none) with our connection in it.
using FileWriter = Result<EditedText> (*)(std::string_view existing,
                                          const ConnectionValues& values);

// One file of a connection.
struct ConnectionFileSpec {
  std::string_view path{};  // relative to the home folder
  // A variable that, when it names a folder (absolute, or "~" for the home), holds the file in
  // place of `path`'s folder, under the same name.
  std::string_view folder_variable{};
  // This program's keys: what a connection always sets, and a disconnect gives back as the
  // user had them.
  std::vector<KeyPath> ours{};
  // Any of these tells that the file holds our connection. None: the file cannot tell on its own.
  std::vector<ConnectionMark> marks{};
  FileWriter write = nullptr;
  platform::FileAccess access = platform::FileAccess::standard;
  // Where the agent sends its requests by this file's `text`: the base URL it reads there, or
  // none when the file names none and the agent goes to its own default. Null for a file that
  // does not name the agent's service.
  std::optional<std::string> (*service_address)(std::string_view text) = nullptr;
};

// A connection: the files an install writes, shared by the agents that read them.
struct ConnectionSpec {
  std::string_view group{};                 // its name, kept in the record of managed files
  std::vector<ConnectionFileSpec> files{};  // the main configuration file first
  std::vector<std::size_t> write_order{};   // positions in `files`; empty: in their order
  ValueAt stored_key{};                     // where the key is written
  // Where the configured model is written, in the main file. An agent that finds it through
  // other keys says how instead, with `find_model`; neither: not told.
  std::optional<ValueAt> model{};
  std::optional<std::string> (*find_model)(const FileTexts& texts) = nullptr;
  // Further detection fields of this connection's own; null: none.
  void (*describe)(const FileTexts& texts, bool config_exists, nlohmann::json& record) = nullptr;
};

// Where a command-line agent's version is found, from the program's resolved file.
struct VersionSource {
  enum class Kind {
    npm_package,          // the manifest of the npm package `name` above or beside it
    versions_folder,      // the file is `name`/versions/<version>, as a native installer links it
    python_distribution,  // `name`-<version>.dist-info in the tool's environment (uv, pipx)
  };
  Kind kind = Kind::npm_package;
  std::string_view name{};
};

// An environment variable that overrides what the writer puts in the agent's files.
struct WatchedVariable {
  std::string_view name{};
  bool secret = false;  // a key: shown masked, and hidden in what the agent prints
};

// In try arguments, these stand for the prompt, the try's own folder, and a file in that folder
// where the agent writes its final answer.
inline constexpr std::string_view prompt_argument = "{prompt}";
inline constexpr std::string_view folder_argument = "{folder}";
inline constexpr std::string_view answer_file_argument = "{answer_file}";

// How the agent answers one prompt without asking anything.
struct TrySpec {
  std::vector<std::string_view> arguments{};                                 // after the program
  std::vector<std::pair<std::string_view, std::string_view>> environment{};  // on top of the user's
  // What the agent answered: only its own answer format counts as a reply. `answer_file` holds
  // what it wrote to the answer file, when its arguments name one.
  AgentAnswer (*read_answer)(std::string_view out, std::string_view err,
                             std::optional<std::string_view> answer_file) = nullptr;
};

struct AgentSpec {
  std::string_view id{};
  std::string_view display_name{};
  AgentKind kind = AgentKind::command_line;
  // Other ids that mean this agent everywhere (the page's, stored data's).
  std::vector<std::string_view> aliases{};
  // Other `restore` targets that mean this agent.
  std::vector<std::string_view> restore_aliases{};
  const ConnectionSpec* connection = nullptr;  // null: nothing to connect
  // Where the program is: the name looked up on PATH (none for a desktop app), else the first
  // of these places that exists.
  std::string_view program{};
  Places installs{};
  // Set when the `quit` operation ends the agent: the image name it ends on Windows; elsewhere
  // it ends the programs at `installs`.
  std::string_view quit_image_name{};
  // A command-line agent's version; a desktop app's comes from its program file.
  std::vector<VersionSource> versions{};
  std::vector<WatchedVariable> variables{};
  std::optional<TrySpec> tries{};  // none: it cannot be tried
  std::string_view download_page{};
};

// The last part of `path`, after either separator.
std::string_view file_name(std::string_view path);

// This OS's places, as paths, in order.
std::vector<std::string> place_paths(platform::Platform& os, const Places& places);

// Where the agent reads `file`: in the folder its variable names, when that names one as the
// agent reads it, else at its path under the home folder.
std::string connection_file_path(platform::Platform& os, const ConnectionFileSpec& file);

// The value at `at` in a connection's texts, the files read as their paths in `connection` say.
std::optional<std::string> value_in(const ConnectionSpec& connection, const FileTexts& texts,
                                    const ValueAt& at);

// True when any of `marks` holds for `text`, a file in `format`, with the service at
// `service_root` (a base URL as `api_root` reduces it).
bool has_mark(DocumentFormat format, std::string_view text,
              const std::vector<ConnectionMark>& marks, std::string_view service_root);

}  // namespace larkspan::agents
