#pragma once
// Deployment settings of the agent operations. The defaults live in settings.cpp only.

#include <string>
#include <string_view>

namespace larkspan::agents {

// The agents' download pages are facts of their agent records; the service's own page is under its
// site.
struct Settings {
  std::string service_site_url;  // scheme and host, no trailing slash
};

Settings default_settings();

// The same settings with the service site replaced (the `--site-url` option of the host).
Settings with_site_url(Settings settings, std::string site_url);

// The base URL without trailing "/" characters and without trailing "/v1" segments.
std::string api_root(std::string_view base_url);

}  // namespace larkspan::agents
