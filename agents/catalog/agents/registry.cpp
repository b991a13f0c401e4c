/*
 * Keeps the list of agent records: the built-in families flattened once into a static vector, plus
 * a mutex-guarded list that AgentRegistration adds to on construction and removes from on
 * destruction. Every lookup scans the built-ins first and then the registered records. A built-in
 * record therefore wins over a registered one with the same id or alias. agent_specs returns a
 * copy with the registered records appended.
 */
#include "agents/catalog/agents/registry.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <span>

#include "agents/catalog/agents/claude.h"
#include "agents/catalog/agents/codex.h"
#include "agents/catalog/agents/gemini.h"
#include "agents/catalog/agents/kimi.h"

namespace larkspan::agents {
namespace {

// One line per family, in the order the catalog lists them.
std::span<const AgentSpec> (*const families[])() = {
    codex_agents,
    claude_agents,
    gemini_agents,
    kimi_agents,
};

const std::vector<const AgentSpec*>& built_in() {
  // Initialised once, thread-safely, on first use; it holds pointers into each family's span,
  // which must outlive it (kimi_agents returns a static array).
  static const std::vector<const AgentSpec*> specs = [] {
    std::vector<const AgentSpec*> all;
    for (auto family : families) {
      for (const AgentSpec& spec : family()) all.push_back(&spec);
    }
    return all;
  }();
  return specs;
}

// Guards only the registered list; the built-in vector never changes after initialisation.
std::mutex registered_mutex;
std::vector<const AgentSpec*>& registered() {
  static std::vector<const AgentSpec*> specs;
  return specs;
}

bool has_name(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <class Matches>
const AgentSpec* find_spec(Matches matches) {
  for (const AgentSpec* spec : built_in()) {
    if (matches(*spec)) return spec;
  }
  // The built-ins are scanned without the lock; it is taken only for the registered list.
  std::lock_guard lock(registered_mutex);
  for (const AgentSpec* spec : registered()) {
    if (matches(*spec)) return spec;
  }
  return nullptr;
}

}  // namespace

std::vector<const AgentSpec*> agent_specs() {
  std::vector<const AgentSpec*> all = built_in();
  std::lock_guard lock(registered_mutex);
  // Copied under the lock, so callers can iterate without holding it.
  all.insert(all.end(), registered().begin(), registered().end());
  return all;
}

const AgentSpec* find_agent_spec(std::string_view agent_id) {
  return find_spec([&](const AgentSpec& spec) {
    return spec.id == agent_id || has_name(spec.aliases, agent_id);
  });
}

const AgentSpec* find_restore_spec(std::string_view target) {
  // Ids and aliases of every record are tried before any restore alias, so a restore alias never
  // shadows another record's id.
  if (const AgentSpec* spec = find_agent_spec(target)) return spec;
  return find_spec([&](const AgentSpec& spec) { return has_name(spec.restore_aliases, target); });
}

AgentRegistration::AgentRegistration(const AgentSpec& spec) : spec_(&spec) {
  std::lock_guard lock(registered_mutex);
  registered().push_back(spec_);
}

AgentRegistration::~AgentRegistration() {
  std::lock_guard lock(registered_mutex);
  auto& specs = registered();
  // Removes every entry equal to this pointer.
  specs.erase(std::remove(specs.begin(), specs.end(), spec_), specs.end());
}

}  // namespace larkspan::agents
