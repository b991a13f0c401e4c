#pragma once
// Detection: is an agent installed, which version, is its configuration there, is it connected
// to the service and with which key. Detection only reads; it never writes a file or starts a
// program.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/platform/platform.h"

namespace larkspan::agents {

// The detection record of `agent_id`. `service_url` is the service's base URL (any "/v1" is
// dropped), against which `configuredForLarkspan` tells our connection from the user's own.
// `keyMatchesCurrentContext` compares `current_api_key` only when it has the service's key
// format, and only with the field this program writes the key into. `unreadableFiles`, present
// only when there are any, names the agent's files that are there but cannot be read (a FIFO or
// a device in their place, a file too large or not the user's to read).
nlohmann::json detect(platform::Platform& os, std::string_view agent_id,
                      std::string_view current_api_key, std::string_view service_url);

// A place whose changes can change what `detect` reports for an agent: the entry `name` in
// `folder`, a file of its connection or where its program would appear. With `any_extension`,
// `name` followed by "." and anything matches too.
struct WatchPlace {
  std::string agent_id;  // a catalog id
  std::string folder;
  std::string name;
  bool any_extension = false;

  bool operator==(const WatchPlace&) const = default;
};

// Every such place of every agent in the catalog. A connection file reached through links adds
// the place of the file they lead to, where the writes land.
std::vector<WatchPlace> watch_places(platform::Platform& os);

// Environment variables that override what the writer of `agent_id` puts in its files, each
// as {sourcePath, varName, varValue}; values of key variables are shown masked.
nlohmann::json env_conflicts(platform::Platform& os, std::string_view agent_id);

// Every key `agent_id` may send, by value: the one in the field of its files that this program
// writes the key to, and those of its key variables in this process's environment. For
// hiding keys in what the agent prints.
std::vector<std::string> agent_keys(platform::Platform& os, std::string_view agent_id);

// The shape of a key the service issues: "sk-" and 20 to 200 of [A-Za-z0-9_-].
bool is_service_key(std::string_view key);

}  // namespace larkspan::agents
