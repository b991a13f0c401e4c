/*
 * Turns a request into either an asset response or an IPC call. route sends a POST under "/ipc/"
 * to a command, named by the percent-decoded rest of the path, with a body read as raw or JSON by
 * its Content-Type; anything else goes to serve_asset. serve_asset resolves the path in the
 * embedded table, decompresses it, and for an HTML page puts a preamble after its <head>: the
 * settings, any start state and the IPC client, under a fresh nonce. handle joins route to
 * run_call, and ipc_response wraps the outcome; every response carries security_headers.
 */
#include "host/origin.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace larkspan::host {
namespace {

using nlohmann::json;

// Unequal lengths never match; letters fold byte by byte, ASCII only.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// -1 for anything not hex, which percent_decode takes as malformed.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// JSON that may sit inside a <script> element: nothing in it can end the element or open
// a comment, and the line separators that old script parsers reject are escaped. Bytes that are
// no UTF-8 (a file or folder so named) are replaced, as in every other answer to the page.
std::string script_safe_json(const json& value) {
  const std::string text =
      value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The end of an opening tag `<name ...>` found case-insensitively, or npos.
std::size_t after_opening_tag(std::string_view html, std::string_view name) {
  // Lowercasing is byte for byte, so offsets in the copy are offsets in `html`.
  const std::string haystack = lower(html);
  const std::string needle = "<" + std::string(name);
  std::size_t at = 0;
  while ((at = haystack.find(needle, at)) != std::string::npos) {
    const std::size_t next = at + needle.size();
    // The next character must be '>' or space, so "<header>" is skipped when looking for "head"
    // and the search goes on after it; a bare "<head" at the very end never matches.
    if (next < haystack.size() &&
        (haystack[next] == '>' || std::isspace(static_cast<unsigned char>(haystack[next])))) {
      const std::size_t close = haystack.find('>', next);
      // The offset just past the tag's '>'; an unclosed tag gives npos.
      return close == std::string::npos ? std::string::npos : close + 1;
    }
    at = next;
  }
  return std::string::npos;
}

}  // namespace

const std::string* find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (iequals(header.name, name)) return &header.value;
  }
  return nullptr;
}

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two characters must follow '%': "%41" gives 'A' (4 * 16 + 1 = 65), "%4" at the end fails;
    // '+' stays '+'.
    if (i + 2 >= text.size()) return Error{"malformed percent-encoding"};
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return Error{"malformed percent-encoding"};
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string_view target_path(std::string_view target) {
  // No '?' or '#' keeps the whole target: "/a?b#c" gives "/a".
  return target.substr(0, target.find_first_of("?#"));
}

std::string page_preamble(const PageSettings& settings, std::string_view ipc_client,
                          std::string_view nonce, const json& start) {
  const json value = {{"siteUrl", settings.site_url}, {"apiBaseUrl", settings.api_base_url},
                      {"version", settings.version},  {"key", settings.key},
                      {"events", settings.events},    {"nonce", nonce}};
  // The nonce is hex from random_key(), so it needs no escaping in the attribute.
  const std::string open = "<script nonce=\"" + std::string(nonce) + "\">";
  // Two script elements with the same nonce: the settings (and start state), then the IPC client.
  std::string out = open + "window.__LARKSPAN_SETTINGS__ = " + script_safe_json(value) + ";";
  // The null default adds no start script.
  if (!start.is_null()) out += "window.__LARKSPAN_START__ = " + script_safe_json(start) + ";";
  out += "</script>" + open;
  out += ipc_client;
  out += "</script>";
  return out;
}

std::string url_origin(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return "";
  std::string_view authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Only what a host and port are made of: nothing that could end a policy directive.
  const bool plain =
      !authority.empty() && std::all_of(authority.begin(), authority.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '[' || c == ']';
      });
  // Any other character, a space, ';' or '@' say, gives empty, and no source is added.
  return plain ? scheme + "://" + lower(authority) : "";
}

HttpHeaders security_headers(const PageSettings& settings, std::string_view nonce) {
  std::string service;
  // An origin already listed is not added again, so two URLs with one origin give one source.
  for (const std::string& url : {settings.site_url, settings.api_base_url}) {
    const std::string source = url_origin(url);
    if (!source.empty() && service.find(" " + source) == std::string::npos) service += " " + source;
  }
  // With no nonce only 'self' is admitted: no inline script or style outside a page.
  const std::string own = nonce.empty() ? "'self'" : "'self' 'nonce-" + std::string(nonce) + "'";
  // Images: the page's own, inline SVG data and the service's (its QR code). Telemetry and
  // every account call go to the service.
  const std::string policy = "default-src 'none'; script-src " + own + "; style-src " + own +
                             "; img-src 'self' data:" + service +
                             "; font-src 'self' data:; connect-src 'self'" + service +
                             "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  // Every response has its true type: none may be taken for a script or a page by sniffing.
  return {{"Content-Security-Policy", policy},
          {"Referrer-Policy", "no-referrer"},
          {"X-Content-Type-Options", "nosniff"},
          {"X-Frame-Options", "DENY"}};
}

std::string inject_preamble(std::string_view html, std::string_view preamble) {
  // After <head>, else after <html>, else at the very start.
  std::size_t at = after_opening_tag(html, "head");
  if (at == std::string::npos) at = after_opening_tag(html, "html");
  if (at == std::string::npos) at = 0;
  std::string out;
  out.reserve(html.size() + preamble.size());
  out.append(html.substr(0, at)).append(preamble).append(html.substr(at));
  return out;
}

AppOrigin::AppOrigin(AssetTable assets, std::string_view ipc_client, PageSettings settings,
                     std::string origin, NonceSource nonces, StartSource start)
    : assets_(assets),
      ipc_client_(ipc_client),
      settings_(std::move(settings)),
      origin_(std::move(origin)),
      nonces_(std::move(nonces)),
      start_(std::move(start)) {}

Result<const EmbeddedAsset*> AppOrigin::resolve(std::string_view target) const {
  std::string_view path = target_path(target);
  if (path.starts_with('/')) path.remove_prefix(1);
  // An empty path means index.html.
  const std::string name = path.empty() ? std::string("index.html") : std::string(path);
  // Unknown paths (client-side routes, old links) fall back to the page itself.
  for (const std::string& candidate :
       {"/" + name, "/" + name + ".html", "/" + name + "/index.html", std::string("/index.html")}) {
    // For "/settings?tab=1" it tries "/settings", "/settings.html", "/settings/index.html", then
    // "/index.html".
    if (const EmbeddedAsset* asset = assets_.find(candidate)) return asset;
  }
  return Error{"asset not found: " + name};
}

HttpResponse AppOrigin::serve_asset(std::string_view target) const {
  auto text_response = [this](int status, std::string text) {
    HttpResponse response{
        .status = status, .headers = {{"Content-Type", "text/plain"}}, .body = std::move(text)};
    for (auto& header : security_headers(settings_, "")) response.headers.push_back(header);
    return response;
  };
  auto asset = resolve(target);
  if (!asset) return text_response(404, asset.error().message);
  auto bytes = decompress(**asset);
  // A table entry that will not decompress is a 500 in plain text.
  if (!bytes) return text_response(500, bytes.error().message);
  const EmbeddedAsset& entry = **asset;
  // Only a page draws a nonce; other assets get the policy without one.
  const std::string nonce = is_page(entry) ? nonces_() : std::string();
  std::string body;
  if (is_page(entry)) {
    // Asked once per page response; an empty StartSource gives null.
    const json start = start_ ? start_() : json(nullptr);
    body = inject_preamble(*bytes, page_preamble(settings_, ipc_client_, nonce, start));
  } else {
    body = std::move(*bytes);
  }
  HttpResponse response{.status = 200,
                        .headers = {{"Content-Type", std::string(content_type(entry.path, *bytes))},
                                    {"Access-Control-Allow-Origin", origin_}},
                        .body = std::move(body)};
  // A page carries the per-run key in its settings: no cache may keep it.
  if (is_page(entry)) response.headers.push_back({"Cache-Control", "no-store"});
  for (auto& header : security_headers(settings_, nonce)) response.headers.push_back(header);
  return response;
}

std::variant<HttpResponse, IpcCall> AppOrigin::route(const HttpRequest& request) const {
  if (!is_command(request)) return serve_asset(request.target);
  const std::string_view path = target_path(request.target);
  // "/ipc/ap%5Fnative" gives "ap_native". A bad escape becomes an IpcCall with an empty command
  // and an error body, which run_call answers unrun.
  auto name = percent_decode(path.substr(ipc_path_prefix.size()));
  if (!name) {
    return IpcCall{.command = "", .body = Error{"invalid IPC request: " + name.error().message}};
  }
  const std::string* type = find_header(request.headers, "Content-Type");
  // The media type before any parameters, lowercased; absent counts as empty, hence JSON.
  const std::string media = type == nullptr ? "" : lower(type->substr(0, type->find(';')));
  const bool raw = media.find("application/octet-stream") != std::string::npos;
  return IpcCall{.command = std::move(*name), .body = read_command_body(request.body, raw)};
}

HttpResponse AppOrigin::ipc_response(const CommandOutcome& outcome) const {
  // A failed command is still 200; the page reads the outcome header, which Expose-Headers lets
  // its script see.
  HttpResponse response{.status = 200,
                        .headers = {{"Content-Type", "application/json"},
                                    {"Cache-Control", "no-store"},
                                    {std::string(outcome_header), outcome.ok ? "ok" : "error"},
                                    {"Access-Control-Allow-Origin", origin_},
                                    {"Access-Control-Expose-Headers", std::string(outcome_header)}},
                        .body = outcome.body};
  for (auto& header : security_headers(settings_, "")) response.headers.push_back(header);
  return response;
}

HttpResponse AppOrigin::handle(const HttpRequest& request, const CommandRunner& run) const {
  auto routed = route(request);
  // An asset answer goes back as it is; only a command is run.
  if (auto* response = std::get_if<HttpResponse>(&routed)) return std::move(*response);
  return ipc_response(run_call(std::get<IpcCall>(routed), run));
}

CommandOutcome run_call(const IpcCall& call, const CommandRunner& run) {
  // A request that cannot be read goes no further.
  if (!call.body) {
    return CommandOutcome{.ok = false,
                          .body = agents::to_compact_json(json(call.body.error().message))};
  }
  // The runner gets the decoded name and the parsed body; its outcome is the answer.
  return run(call.command, *call.body);
}

}  // namespace larkspan::host
