/*
 * Supplies the default service site, swaps in another site URL with its trailing slashes removed,
 * and derives an API root from a base URL.
 */
#include "agents/catalog/settings.h"

#include <utility>

namespace larkspan::agents {

Settings default_settings() { return Settings{.service_site_url = "https://www.larkspan.ai"}; }

Settings with_site_url(Settings settings, std::string site_url) {
  while (!site_url.empty() && site_url.back() == '/') site_url.pop_back();
  settings.service_site_url = std::move(site_url);
  return settings;
}

std::string api_root(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  while (base_url.ends_with("/v1")) base_url.remove_suffix(3);
  return std::string(base_url);
}

}  // namespace larkspan::agents
