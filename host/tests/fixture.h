#pragma once
// What the host's tests share: the asset table compiled from tests/fixtures/dist, and the agent
// operations against this machine.

#include <utility>

#include "agents/catalog/settings.h"
#include "agents/dispatch.h"
#include "agents/platform/platform.h"
#include "host/assets.h"

namespace larkspan::host {

AssetTable fixture_assets();

// A context for the agent operations: this machine, the default settings, and `hooks`.
class SystemContext {
 public:
  explicit SystemContext(agents::HostHooks hooks = {}) : hooks_(std::move(hooks)) {}
  SystemContext(const SystemContext&) = delete;
  SystemContext& operator=(const SystemContext&) = delete;

  const agents::NativeContext& operator*() const { return context_; }

 private:
  agents::Settings settings_ = agents::default_settings();
  agents::HostHooks hooks_;
  agents::NativeContext context_{platform::system_platform(), settings_, hooks_};
};

}  // namespace larkspan::host
