#pragma once
// The application origin: the one request handler behind every front end (the window's
// custom scheme and serve mode). A pure function from a request to a response; the
// front end decides where an IPC command runs.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/dispatch.h"
#include "agents/result.h"
#include "host/assets.h"
#include "host/endpoint.h"

namespace larkspan::host {

inline constexpr std::string_view outcome_header = "X-Larkspan-Outcome";
inline constexpr std::string_view key_header = "X-Larkspan-Key";
inline constexpr std::string_view ipc_path_prefix = "/ipc/";

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// Header names compare case-insensitively; nullptr when absent.
const std::string* find_header(const HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  std::string method;
  std::string target;  // path with query and fragment, without the origin
  HttpHeaders headers;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  HttpHeaders headers;
  std::string body;
};

// How the page hears the host's events (the agent watch): through the window's own channel, or
// from serve's event stream.
inline constexpr std::string_view page_events_host = "host";
inline constexpr std::string_view page_events_stream = "stream";

// What the page learns about its deployment.
struct PageSettings {
  std::string site_url;      // no trailing "/"
  std::string api_base_url;  // the model API origin, without "/v1"
  std::string version;
  std::string key;  // the per-run key the page sends with every command
  std::string events = std::string(page_events_host);
};

// A command the front end must run, then answer with AppOrigin::ipc_response.
struct IpcCall {
  std::string command;
  Result<agents::CommandBody> body = agents::CommandBody{};
};

using CommandRunner =
    std::function<CommandOutcome(std::string_view command, const agents::CommandBody& body)>;

// Runs a routed command; an unreadable request is answered with its error, unrun.
CommandOutcome run_call(const IpcCall& call, const CommandRunner& run);

// Percent-decoding of a URI component; fails on a malformed escape.
Result<std::string> percent_decode(std::string_view text);

// The path part of a request target: cut at the first "?" or "#".
std::string_view target_path(std::string_view target);

// 32 hex characters from the system's CSPRNG.
std::string random_key();

// The <script> elements that go first into every page's <head>; both carry `nonce`, which the
// page's settings also hold (for the style element the branding script adds). A `start` that is
// not null goes in beside the settings, as `window.__LARKSPAN_START__`: what the page's first
// frame needs that the host knew before the page asked.
std::string page_preamble(const PageSettings& settings, std::string_view ipc_client,
                          std::string_view nonce, const nlohmann::json& start = nullptr);

// The scheme, host and port of an http(s) URL as a policy source; empty when it is none.
std::string url_origin(std::string_view url);

// What every response of the origin carries: a content security policy (scripts, styles,
// fonts and images from the origin, connections to it and to the service), no referrer, no
// content sniffing, and no framing. `nonce` admits the page's own inline elements; empty for
// anything but a page. Pages and command answers also say that no cache may keep them.
HttpHeaders security_headers(const PageSettings& settings, std::string_view nonce);

// Inserts `preamble` right after the opening <head> tag (or as early as possible without one).
std::string inject_preamble(std::string_view html, std::string_view preamble);

class AppOrigin {
 public:
  using NonceSource = std::function<std::string()>;
  // The start state for a page response (null: none).
  using StartSource = std::function<nlohmann::json()>;

  // `origin` is the scheme, host and port the page is served under (no trailing "/"). Every
  // page response gets a fresh nonce from `nonces`, and what `start` gives, when there is one.
  AppOrigin(AssetTable assets, std::string_view ipc_client, PageSettings settings,
            std::string origin, NonceSource nonces = random_key, StartSource start = {});

  // An asset response, or the IPC command the request carries.
  std::variant<HttpResponse, IpcCall> route(const HttpRequest& request) const;

  // route() with the command run in place.
  HttpResponse handle(const HttpRequest& request, const CommandRunner& run) const;

  // The envelope of an IPC answer: always 200, the outcome in a header, a JSON body.
  HttpResponse ipc_response(const CommandOutcome& outcome) const;

  // The table entry a request target maps to; fails only when index.html is missing.
  Result<const EmbeddedAsset*> resolve(std::string_view target) const;

  static bool is_page(const EmbeddedAsset& asset) { return asset.path.ends_with(".html"); }
  // A request route() answers with an IpcCall.
  static bool is_command(const HttpRequest& request) {
    return request.method == "POST" && target_path(request.target).starts_with(ipc_path_prefix);
  }

  const std::string& origin() const { return origin_; }
  const PageSettings& settings() const { return settings_; }

 private:
  HttpResponse serve_asset(std::string_view target) const;

  AssetTable assets_;
  std::string ipc_client_;
  PageSettings settings_;
  std::string origin_;
  NonceSource nonces_;
  StartSource start_;
};

}  // namespace larkspan::host
