/*
 * Supplies the price list the service publishes, either the built-in one or a JSON file read and
 * checked on each call, and turns either into an OpenAI-style model list. load_price_list accepts
 * a bare array by wrapping it in the same {"object":"list","models":[...]} shape the built-in list
 * has, so model_list and the pricing route see one shape.
 */
#include "devservice/prices.h"

#include <fstream>
#include <sstream>

namespace larkspan::devservice {

namespace {

// Every entry carries the same fields, with prices in USD per million tokens as its currency and
// unit fields state.
nlohmann::json model(const char* id, const char* owner, double rate, double input, double output) {
  return {{"id", id},
          {"object", "model"},
          {"owned_by", owner},
          {"discount_rate", rate},
          {"input_price", input},
          {"output_price", output},
          {"currency", "USD"},
          {"unit", "1M tokens"}};
}

}  // namespace

nlohmann::json default_price_list() {
  return {{"object", "list"},
          {"models",
           {
               model("claude-opus-4-1", "anthropic", 0.55, 15.0, 75.0),
               model("claude-sonnet-4-5", "anthropic", 0.45, 3.0, 15.0),
               model("claude-haiku-4-5", "anthropic", 0.5, 1.0, 5.0),
               model("gpt-5", "openai", 0.35, 1.25, 10.0),
               model("gpt-5-mini", "openai", 0.4, 0.25, 2.0),
               model("gpt-4.1", "azure-openai", 0.5, 2.0, 8.0),
               model("gemini-2.5-pro", "google", 0.5, 1.25, 10.0),
               model("gemini-2.5-flash", "google", 0.45, 0.3, 2.5),
               model("deepseek-chat", "deepseek", 0.3, 0.27, 1.1),
               model("deepseek-reasoner", "deepseek", 0.3, 0.55, 2.19),
           }}};
}

Result<nlohmann::json> load_price_list(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{"cannot read price list " + file.string()};
  std::stringstream text;
  text << in.rdbuf();
  // Parsing without exceptions turns bad JSON into a discarded value, reported as an error instead
  // of thrown into the request handler.
  auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return Error{"price list " + file.string() + " is not valid JSON"};
  if (parsed.is_array()) parsed = nlohmann::json{{"object", "list"}, {"models", std::move(parsed)}};
  if (!parsed.is_object() || !parsed.contains("models") || !parsed["models"].is_array()) {
    return Error{"price list " + file.string() + " needs a \"models\" array"};
  }
  // Only ids are checked; prices and other fields pass through unvalidated, so an entry like
  // {"id":"x"} is accepted.
  for (const auto& entry : parsed["models"]) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
        entry["id"].get_ref<const std::string&>().empty()) {
      return Error{"price list " + file.string() + ": every model needs a string \"id\""};
    }
  }
  return parsed;
}

Result<nlohmann::json> current_price_list(const std::optional<std::filesystem::path>& file) {
  if (file) return load_price_list(*file);
  return default_price_list();
}

nlohmann::json model_list(const nlohmann::json& price_list) {
  auto data = nlohmann::json::array();
  // A list without models gives an empty data array; a missing or non-string owned_by becomes an
  // empty string, and created is 0 for every entry.
  for (const auto& entry : price_list.value("models", nlohmann::json::array())) {
    const auto owner = entry.find("owned_by");
    data.push_back({{"id", entry.at("id")},
                    {"object", "model"},
                    {"created", 0},
                    {"owned_by", owner != entry.end() && owner->is_string() ? *owner : ""}});
  }
  return {{"object", "list"}, {"data", std::move(data)}};
}

}  // namespace larkspan::devservice
