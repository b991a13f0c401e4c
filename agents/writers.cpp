#include "agents/writers.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include <toml.hpp>

#include "agents/backup.h"
#include "agents/catalog.h"
#include "agents/connection.h"
#include "agents/jsonc.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;
using platform::FileAccess;
using platform::Platform;

// Our provider and model table names in Kimi Code's file. Fixed: model ids hold dots, which a
// bare TOML key would turn into nested tables.
constexpr std::string_view kimi_entry = "larkspan";

std::string json_string(std::string_view value) {
  return json(std::string(value)).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string pretty(const json& document) {
  return document.dump(2, ' ', false, json::error_handler_t::replace);
}

constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// Nothing but white space, after an optional byte-order mark: an empty document.
bool blank(std::string_view text) {
  if (text.starts_with(utf8_bom)) text.remove_prefix(utf8_bom.size());
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The user's settings as an object. A text that is not one starts empty: `replaced` is set.
json settings_object(std::string_view existing, bool& replaced) {
  if (blank(existing)) return json::object();
  auto parsed = parse_settings_json(existing);
  if (!parsed) {
    replaced = true;
    return json::object();
  }
  return std::move(*parsed);
}

// The user's text with `assignments` made in place (comments, order and layout kept), when it
// reads back as exactly `expected`; else none, and the caller writes `expected` out anew.
std::optional<std::string> edited_in_place(std::string_view existing,
                                           const std::vector<JsoncAssignment>& assignments,
                                           const json& expected) {
  auto edited = jsonc_set_strings(existing, assignments);
  if (!edited) return std::nullopt;
  auto reread = parse_settings_json(*edited);
  if (!reread || *reread != expected) return std::nullopt;
  return std::move(*edited);
}

// The object at `key`, made one when it is missing or something else.
json& object_member(json& parent, const char* key) {
  json& member = parent[key];
  if (!member.is_object()) member = json::object();
  return member;
}

// Without blanks around it, nor a line end.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The lines of a text, each with its own line end (the last one may have none).
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::size_t size = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, size));
    text.remove_prefix(size);
  }
  return lines;
}

std::string_view line_end(std::string_view line) {
  if (line.ends_with("\r\n")) return "\r\n";
  return line.ends_with('\n') ? "\n" : "";
}

// True when the line (trimmed) assigns `name`: `name=`, `name =`, for dotenv also `export name=`.
bool assigns(std::string_view line, std::string_view name, bool allow_export) {
  line = trim(line);
  if (allow_export && line.starts_with("export ")) line = trim(line.substr(7));
  if (!line.starts_with(name)) return false;
  line.remove_prefix(name.size());
  line = trim(line);
  return line.starts_with('=');
}

// A dotenv value that reads back as exactly `value` (bare, or quoted when it must be).
Result<std::string> dotenv_literal(std::string_view name, std::string_view value) {
  bool plain = !value.empty();
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return Error{std::string(name) +
                   " cannot be written to .env: its value holds a line break or another "
                   "control character"};
    }
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("._~:/?&=%+@,-").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  if (plain) return std::string(value);
  if (value.find('\'') == std::string_view::npos) return "'" + std::string(value) + "'";
  // Double quotes expand only backslash escapes, so a value without backslashes reads back.
  if (value.find_first_of("\"\\") == std::string_view::npos) {
    return "\"" + std::string(value) + "\"";
  }
  return Error{std::string(name) +
               " cannot be written to .env: its value holds both kinds of "
               "quote and a backslash"};
}

// ---- Kimi Code --------------------------------------------------------------------------

struct KimiValues {
  std::string base_url;
  std::string api_key;
  std::string model;
};

// Sets our entries in a parsed document of any toml11 value type; everything else stays.
template <class Value>
void apply_kimi(Value& document, const KimiValues& values) {
  using Table = typename Value::table_type;
  if (!document.is_table()) document = Value(Table{});
  const std::string entry(kimi_entry);
  auto table_at = [](Table& parent, const std::string& key) -> Table& {
    Value& member = parent[key];
    if (!member.is_table()) member = Value(Table{});
    return member.as_table();
  };
  Table& root = document.as_table();
  root["default_model"] = Value(entry);
  table_at(root, "providers")[entry] = Value(Table{
      {"type", Value(std::string("kimi"))},
      {"base_url", Value(values.base_url)},
      {"api_key", Value(values.api_key)},
  });
  table_at(root, "models")[entry] = Value(Table{
      {"provider", Value(entry)},
      {"model", Value(values.model)},
      {"max_context_size", Value(kimi_max_context_size)},
  });
}

// True when Kimi Code, reading `document` as it does (default_model → [models.X] → its
// provider → [providers.Y]), sends `values.model` to `values.base_url` with `values.api_key`.
bool kimi_reads(const toml::value& document, const KimiValues& values) {
  auto model_name = toml_string_at(document, "default_model");
  const toml::value* models = toml_child(document, "models");
  const toml::value* providers = toml_child(document, "providers");
  if (!model_name || models == nullptr || providers == nullptr) return false;
  const toml::value* model = toml_child(*models, *model_name);
  if (model == nullptr) return false;
  const toml::value* context = toml_child(*model, "max_context_size");
  auto provider_name = toml_string_at(*model, "provider");
  if (context == nullptr || !context->is_integer() || !provider_name ||
      toml_string_at(*model, "model") != values.model) {
    return false;
  }
  const toml::value* provider = toml_child(*providers, *provider_name);
  return provider != nullptr && toml_string_at(*provider, "type") == "kimi" &&
         toml_string_at(*provider, "base_url") == values.base_url &&
         toml_string_at(*provider, "api_key") == values.api_key;
}

std::string kimi_tables(const KimiValues& values) {
  const std::string entry(kimi_entry);
  return "[providers." + entry + "]\n" + "type = \"kimi\"\n" +
         "base_url = " + toml_string(values.base_url) + "\n" +
         "api_key = " + toml_string(values.api_key) + "\n" + "\n" + "[models." + entry + "]\n" +
         "provider = " + toml_string(entry) + "\n" + "model = " + toml_string(values.model) + "\n" +
         "max_context_size = " + std::to_string(kimi_max_context_size) + "\n";
}

// A table header line naming one of our tables, in the spellings TOML allows for it.
bool is_our_header(std::string_view line) {
  const auto close = line.find(']');
  if (!line.starts_with('[') || line.starts_with("[[") || close == std::string_view::npos) {
    return false;
  }
  const std::string_view rest = trim(line.substr(close + 1));
  if (!rest.empty() && !rest.starts_with('#')) return false;
  std::string name;
  for (char c : line.substr(1, close - 1)) {
    if (c != ' ' && c != '\t' && c != '"' && c != '\'') name += c;
  }
  const std::string entry(kimi_entry);
  return name == "providers." + entry || name == "models." + entry;
}

// The user's text with our entries set in place: `default_model` replaced or put first, our
// two tables dropped and written again at the end. Every other byte stays. The caller checks
// the result, since a line-wise edit cannot see into multi-line values.
std::string kimi_text_in_place(std::string_view existing, const KimiValues& values) {
  const std::string default_line = "default_model = " + toml_string(kimi_entry);
  std::string out;
  bool in_root = true;
  bool skipping = false;
  bool default_set = false;
  for (std::string_view line : lines_of(existing)) {
    const std::string_view body = trim(line);
    if (body.starts_with('[')) {
      in_root = false;
      skipping = is_our_header(body);
    }
    if (skipping) continue;
    if (in_root && !default_set && assigns(body, "default_model", false)) {
      const std::string_view end = line_end(line);
      out += default_line;
      out += end.empty() ? "\n" : end;
      default_set = true;
      continue;
    }
    out += line;
  }
  if (!default_set) out.insert(0, default_line + "\n");
  if (!out.ends_with('\n')) out += '\n';
  if (!out.ends_with("\n\n")) out += '\n';
  return out + kimi_tables(values);
}

// The user's file parsed with its comments kept, our entries set, and written out again.
std::optional<std::string> kimi_text_reformatted(std::string_view existing,
                                                 const KimiValues& values) {
  using Value = toml::basic_value<toml::preserve_comments, std::map, std::vector>;
  if (!toml_fits_reader(existing)) return std::nullopt;
  try {
    std::istringstream stream{std::string(existing)};
    Value document =
        toml::parse<toml::preserve_comments, std::map, std::vector>(stream, "config.toml");
    apply_kimi(document, values);
    return toml::format(document);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- writing ----------------------------------------------------------------------------

enum class Writer { codex, claude, gemini, kimi, none };

Writer writer_for(std::string_view agent_id) {
  std::string_view id = catalog_id(agent_id);
  if (id == "codex-cli" || id == "codex-desktop") return Writer::codex;
  if (id == "claude-cli" || id == "claude-desktop") return Writer::claude;
  if (id == "gemini-cli") return Writer::gemini;
  if (id == "kimi-cli") return Writer::kimi;
  return Writer::none;
}

// The content of a file about to be replaced, or none when there is no file. A file that is
// there but cannot be read fails the install: it could be neither kept nor given back.
Result<std::optional<std::string>> current_content(Platform& os, const std::string& path) {
  if (!os.exists(path)) return std::optional<std::string>();
  auto text = read_agent_file(os, path);
  if (!text) return text.error();
  return std::optional<std::string>(std::move(*text));
}

struct PlannedFile {
  std::string path;
  std::string text;
  FileAccess access;
  std::optional<std::string> previous;  // none when there was no file
};

struct Plan {
  std::vector<PlannedFile> files;  // in the order they are written
  std::size_t main = 0;            // the main configuration file's index
  bool replaced_unparsable = false;
};

// Writes each file in order. When one fails, those written before it get their earlier
// content back, so that no agent is left half connected. Returns each file's backup path.
Result<std::vector<std::optional<std::string>>> write_all_or_nothing(
    Platform& os, const std::vector<PlannedFile>& files, const ConnectionTarget& connection) {
  std::vector<std::optional<std::string>> backups;
  for (const PlannedFile& file : files) {
    auto written = write_with_backup(os, file.path, file.text, file.access, connection);
    if (written) {
      backups.push_back(std::move(*written));
      continue;
    }
    std::string message = written.error().message;
    for (std::size_t done = backups.size(); done-- > 0;) {
      if (auto restored =
              undo_write(os, files[done].path, files[done].previous, files[done].access);
          !restored) {
        message += "; " + files[done].path + " could not be put back: " + restored.error().message;
      }
    }
    return Error{std::move(message)};
  }
  return backups;
}

Result<Plan> plan_install(Platform& os, Writer writer, const AgentPaths& paths,
                          const std::string& root, const InstallRequest& request) {
  Plan plan;
  // Reads a file's current content and queues it; the text is filled in below.
  auto add = [&](const std::string& path, FileAccess access) -> Result<void> {
    auto previous = current_content(os, path);
    if (!previous) return previous.error();
    plan.files.push_back({path, "", access, std::move(*previous)});
    return ok();
  };
  auto set_edited = [&](std::size_t index, EditedText edited) {
    plan.files[index].text = std::move(edited.text);
    plan.replaced_unparsable = edited.replaced_unparsable;
  };
  const std::vector<std::string> files = connection_files(os, request.agent_id);
  switch (writer) {
    case Writer::codex: {
      // The key file first: the provider in config.toml is what makes Codex use it. The key
      // lives in auth.json, so config.toml is not made private.
      if (auto added = add(files[1], FileAccess::private_to_user); !added) return added.error();
      if (auto added = add(paths.config_path, FileAccess::standard); !added) return added.error();
      plan.files[0].text = codex_auth_text(request.api_key);
      plan.files[1].text = codex_config_text(request.model, root);
      plan.main = 1;
      break;
    }
    case Writer::claude: {
      if (auto added = add(paths.config_path, FileAccess::private_to_user); !added) {
        return added.error();
      }
      set_edited(0,
                 claude_settings_text(plan.files[0].previous.value_or(""), root, request.api_key));
      break;
    }
    case Writer::gemini: {
      // settings.json first: `.env`, written last, is what carries the connection.
      if (auto added = add(paths.config_path, FileAccess::private_to_user); !added) {
        return added.error();
      }
      if (auto added = add(files[1], FileAccess::private_to_user); !added) return added.error();
      set_edited(0, gemini_settings_text(plan.files[0].previous.value_or(""), request.model));
      auto env = gemini_env_text(plan.files[1].previous.value_or(""), root, request.api_key);
      if (!env) return env.error();
      plan.files[1].text = std::move(*env);
      break;
    }
    case Writer::kimi: {
      if (auto added = add(paths.config_path, FileAccess::private_to_user); !added) {
        return added.error();
      }
      auto edited = kimi_config_text(plan.files[0].previous.value_or(""), root, request.api_key,
                                     request.model);
      if (!edited) return edited.error();
      set_edited(0, std::move(*edited));
      break;
    }
    case Writer::none:
      break;
  }
  return plan;
}

}  // namespace

std::string api_root(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  while (base_url.ends_with("/v1")) base_url.remove_suffix(3);
  return std::string(base_url);
}

std::string toml_string(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string codex_auth_text(std::string_view api_key) {
  return "{\n  \"OPENAI_API_KEY\": " + json_string(api_key) + "\n}";
}

std::string codex_config_text(std::string_view model, std::string_view root) {
  const std::string quoted_model = toml_string(model);
  return "model_provider = \"larkspan\"\n"
         "model = " +
         quoted_model +
         "\n"
         "review_model = " +
         quoted_model +
         "\n"
         "\n"
         "[model_providers.larkspan]\n"
         "name = \"Larkspan\"\n"
         "base_url = " +
         toml_string(std::string(root) + "/v1") +
         "\n"
         "wire_api = \"responses\"\n"
         "requires_openai_auth = true\n";
}

EditedText claude_settings_text(std::string_view existing, std::string_view root,
                                std::string_view api_key) {
  EditedText edited;
  json settings = settings_object(existing, edited.replaced_unparsable);
  json& env = object_member(settings, "env");
  env["ANTHROPIC_BASE_URL"] = std::string(root);
  env["ANTHROPIC_AUTH_TOKEN"] = std::string(api_key);
  env["ANTHROPIC_API_KEY"] = "";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  edited.text = pretty(settings);
  return edited;
}

EditedText gemini_settings_text(std::string_view existing, std::string_view model) {
  EditedText edited;
  json settings = settings_object(existing, edited.replaced_unparsable);
  object_member(object_member(settings, "security"), "auth")["selectedType"] = "gemini-api-key";
  object_member(settings, "model")["name"] = std::string(model);
  std::optional<std::string> kept;
  if (!blank(existing) && !edited.replaced_unparsable) {
    // Gemini CLI reads the file with JSON.parse, which fails on a byte-order mark.
    if (existing.starts_with(utf8_bom)) existing.remove_prefix(utf8_bom.size());
    kept = edited_in_place(existing,
                           {{{"model", "name"}, std::string(model)},
                            {{"security", "auth", "selectedType"}, "gemini-api-key"}},
                           settings);
  }
  edited.text = kept ? std::move(*kept) : pretty(settings);
  return edited;
}

Result<std::string> gemini_env_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key) {
  const std::pair<std::string_view, std::string_view> ours[] = {
      {"GEMINI_API_KEY", api_key},
      {"GOOGLE_GEMINI_BASE_URL", root},
  };
  std::string lines[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto literal = dotenv_literal(ours[i].first, ours[i].second);
    if (!literal) return literal.error();
    lines[i] = std::string(ours[i].first) + "=" + *literal;
  }
  // Every assignment of ours is replaced where it stands; the other lines stay as they are.
  std::string out;
  bool written[2] = {false, false};
  for (std::string_view line : lines_of(existing)) {
    bool replaced = false;
    for (std::size_t i = 0; i < 2 && !replaced; ++i) {
      if (!assigns(line, ours[i].first, true)) continue;
      const std::string_view end = line_end(line);
      out += lines[i];
      out += end.empty() ? "\n" : end;
      written[i] = replaced = true;
    }
    if (!replaced) out += line;
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (written[i]) continue;
    if (!out.empty() && !out.ends_with('\n')) out += '\n';
    out += lines[i] + "\n";
  }
  // Read back as the agent reads it.
  for (const auto& [name, value] : ours) {
    if (dotenv_value(out, name) != std::optional<std::string>(value)) {
      return Error{std::string(name) +
                   " cannot be written to .env so that it reads back unchanged"};
    }
  }
  return out;
}

Result<EditedText> kimi_config_text(std::string_view existing, std::string_view root,
                                    std::string_view api_key, std::string_view model) {
  const KimiValues values{std::string(root) + "/v1", std::string(api_key), std::string(model)};
  EditedText edited;
  std::optional<toml::value> user;
  if (!blank(existing)) {
    user = parse_toml(existing);
    edited.replaced_unparsable = !user.has_value();
  }
  if (!user) {
    edited.text = kimi_text_in_place("", values);
  } else {
    toml::value expected = *user;
    apply_kimi(expected, values);
    edited.text = kimi_text_in_place(existing, values);
    auto reread = parse_toml(edited.text);
    if (!reread || !(*reread == expected)) {
      // The line-wise edit did not give exactly the user's values plus ours.
      auto reformatted = kimi_text_reformatted(existing, values);
      if (!reformatted) return Error{"Could not update the Kimi Code configuration"};
      edited.text = std::move(*reformatted);
    }
  }
  auto written = parse_toml(edited.text);
  if (!written || !kimi_reads(*written, values)) {
    return Error{"Could not write a Kimi Code configuration that Kimi Code reads as intended"};
  }
  return edited;
}

Result<json> install(Platform& os, const InstallRequest& request) {
  const std::string root = api_root(request.model_api_base_url);
  const AgentPaths paths = resolve_agent_paths(os, request.agent_id);
  const Writer writer = writer_for(request.agent_id);
  if (writer == Writer::none) return Error{"unsupported agent: " + request.agent_id};

  auto plan = plan_install(os, writer, paths, root, request);
  if (!plan) return plan.error();
  auto backups = write_all_or_nothing(os, plan->files, {request.agent_id, root});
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
