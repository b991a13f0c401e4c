#include "agents/connect/writers.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "agents/catalog/catalog.h"
#include "agents/catalog/connection.h"
#include "agents/connect/backup.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::Platform;

// The content of a file about to be replaced, or empty when there is no file. A file that is
// there but cannot be read fails the install: it could be neither kept nor given back.
Result<std::string> current_content(Platform& os, const std::string& path) {
  if (!os.exists(path)) return std::string();
  return read_agent_file(os, path);
}

struct WritePlan {
  std::vector<ConnectionFile> files;  // in the order they are written
  std::size_t main = 0;               // the main configuration file's index
  bool replaced_unparsable = false;
};

// Each file of the connection with the text its writer made of the current content, in the
// order the connection writes them.
Result<WritePlan> plan_install(Platform& os, const ConnectionSpec& connection,
                               const std::vector<std::string>& paths,
                               const ConnectionValues& values) {
  std::vector<std::size_t> order = connection.write_order;
  if (order.empty()) {
    order.resize(connection.files.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
  }
  WritePlan plan;
  for (const std::size_t index : order) {
    const ConnectionFileSpec& file = connection.files.at(index);
    const std::string& path = paths.at(index);
    auto current = current_content(os, path);
    if (!current) return current.error();
    auto edited = file.write(*current, values);
    if (!edited) return edited.error();
    if (index == 0) {
      plan.main = plan.files.size();
      plan.replaced_unparsable = edited->replaced_unparsable;
    }
    plan.files.push_back({.path = path,
                          .text = std::move(edited->text),
                          .access = file.access,
                          .ours = std::move(edited->ours)});
  }
  return plan;
}

}  // namespace

Result<json> install(Platform& os, const InstallRequest& request) {
  const std::string root = api_root(request.model_api_base_url);
  const AgentPaths paths = resolve_agent_paths(os, request.agent_id);
  const ConnectionSpec* connection = connection_of(request.agent_id);
  if (connection == nullptr || connection->files.empty() ||
      std::any_of(connection->files.begin(), connection->files.end(),
                  [](const ConnectionFileSpec& file) { return file.write == nullptr; })) {
    return Error{"unsupported agent: " + request.agent_id};
  }

  auto plan = plan_install(os, *connection, connection_files(os, request.agent_id),
                           {.root = root, .api_key = request.api_key, .model = request.model});
  if (!plan) return plan.error();
  auto backups = write_connection(os, plan->files, {request.agent_id, root});
  if (!backups) return backups.error();
  const auto& backup = (*backups)[plan->main];
  return json{
      {"agentId", request.agent_id},
      {"apiBaseUrl", root + "/v1"},
      {"backupPath", backup ? json(*backup) : json(nullptr)},
      {"catalogApplied", nullptr},
      {"catalogErrorStage", nullptr},
      {"configPath", paths.config_path},
      {"envPersistence", json::array({paths.config_path})},
      {"ok", true},
      {"replacedUnparsable", plan->replaced_unparsable},
  };
}

}  // namespace larkspan::agents
