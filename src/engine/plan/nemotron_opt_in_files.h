#pragma once
// Two hand-made opt-in files for the one benchmarked Nemotron 74B model: an automatic start of
// it on the CPU + RAM profile, and eager loading without memory mapping. The program only
// reads them, again at every call.
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::engine {

// The model path of safe-nemotron-autorun.json when all hold: the file is a JSON object with
// "enabled" true and a string "modelPath"; that path equals `benchmark_model_path` (same
// length, ASCII letters compared without case); the file exists and passes the Nemotron 74B
// CPU profile check for 65536 tokens. None otherwise, and always none while the
// installation's benchmark model path is not set. The path is returned as written.
std::optional<std::string> load_safe_nemotron_autorun(
    std::optional<std::string_view> benchmark_model_path);

// True only when nemotron-expert-tuning.json is a JSON object with "enabled" true and
// "loadMode" exactly "none".
bool load_nemotron_expert_tuning();

}  // namespace vellumo::engine
