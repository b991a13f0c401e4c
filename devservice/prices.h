#pragma once
// The model price list published at /v1/models/pricing and the model list derived from it.

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "agents/result.h"

namespace larkspan::devservice {

// The built-in list: a few models per owner, with the OpenAI family's deepest discount at 0.35.
nlohmann::json default_price_list();

// Reads a price list: either an object with a `models` array or a bare array of models. Every
// model must be an object with a non-empty string `id`.
Result<nlohmann::json> load_price_list(const std::filesystem::path& file);

// The file's list when a file is given (read afresh so edits show at once), else the built-in.
Result<nlohmann::json> current_price_list(const std::optional<std::filesystem::path>& file);

// An OpenAI-style model list ({"object":"list","data":[...]}) built from a price list.
nlohmann::json model_list(const nlohmann::json& price_list);

}  // namespace larkspan::devservice
