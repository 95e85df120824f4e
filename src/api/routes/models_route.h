#pragma once
// GET /v1/models: the OpenAI-style list of the one model the backend configuration names, with
// the context and output limits clients plan with. Answered from memory; no engine is asked.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "api/http_types.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::api {

// The list body for `model`, the loaded context length `raw_context` (R) and the advertised
// one `context` (C): context fields C, input limit C − min(C/4, 16384), output limit
// min(R/4, 16384); keys in ascending byte order at every level.
nlohmann::json model_list_body(const std::string& model, std::uint32_t raw_context,
                               std::uint32_t context, bool scoped_recall);

// Logs "API called • GET /v1/models" (level "success", stage "api", status 200) under a new
// request id, then answers 200 with the list: the configured model, C = max(R, 262144) when
// the Moktal engine is selected and R otherwise. Poisoned locks give the defaults.
CompleteResponse list_models_handler(core::RuntimeState& state);

}  // namespace vellumo::api
