#pragma once
// The JSON form of BackendConfig that the window sends and receives.
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/settings/backend_config.h"

namespace vellumo::core {

// Reads a BackendConfig: all five keys required ("mode", "baseUrl", "apiKey", "model",
// "llamaServerPath"), unknown keys ignored, or an array of the five in that order.
// Error: the reader's text.
Result<BackendConfig> decode_backend_config(const nlohmann::json& value);

// The five keys in declared order, with the API key masked (see secret_mask.h).
nlohmann::ordered_json backend_config_to_window_json(const BackendConfig& config);

}  // namespace vellumo::core
