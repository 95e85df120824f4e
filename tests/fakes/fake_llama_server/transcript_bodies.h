#pragma once
// Bodies captured from a real llama-server (build b10470, a tiny test model), as the test
// engine's defaults. Where the real server puts live values, the functions take them.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vellumo::fake_engine {

// The "system_fingerprint" of every OpenAI-style answer.
inline constexpr const char* kSystemFingerprint = "b10470-34af94cd9";

// GET /props: the captured body with the model, context size and slot count filled in.
nlohmann::ordered_json captured_props(const std::string& model_id, const std::string& model_path,
                                      std::uint32_t n_ctx, std::uint32_t slots);

// GET /v1/models (and /models): the captured body with the model id, context size and
// creation time filled in.
nlohmann::ordered_json captured_models(const std::string& model_id, std::uint32_t n_ctx,
                                       std::int64_t created);

// GET /metrics: the captured Prometheus text with the live number of busy slots.
std::string captured_metrics(unsigned requests_processing);

}  // namespace vellumo::fake_engine
