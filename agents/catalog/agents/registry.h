#pragma once
// The agents this program knows: every family's agent records, in the catalog's order.

#include <string_view>
#include <vector>

#include "agents/catalog/agent_spec.h"

namespace larkspan::agents {

// Every agent, the families in the order of registry.cpp, then any registered by a test.
std::vector<const AgentSpec*> agent_specs();

// The agent record whose id or alias is `agent_id` (byte for byte); null for any other id.
const AgentSpec* find_agent_spec(std::string_view agent_id);

// The agent record that a `restore` target means (an id, an alias, or a restore alias); null for
// any other target.
const AgentSpec* find_restore_spec(std::string_view target);

// Adds an agent while it lives, after the built-in ones: how a test proves that an agent needs
// nothing but its agent record. The agent record must outlive it; not for use beside running
// operations.
class AgentRegistration {
 public:
  explicit AgentRegistration(const AgentSpec& spec);
  AgentRegistration(const AgentRegistration&) = delete;
  AgentRegistration& operator=(const AgentRegistration&) = delete;
  ~AgentRegistration();

 private:
  const AgentSpec* spec_;
};

}  // namespace larkspan::agents
