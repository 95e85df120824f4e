#pragma once
// What the test engine answers: read from the scenario file, then overridden by the llama-server
// flags of the command line. The file format is described in tests/fakes/README.md.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "options.h"

namespace vellumo::fake_engine {

// What GET /health answers once loading is over.
struct HealthSetting {
  enum class Kind { ok, loading, status };
  Kind kind = Kind::ok;
  unsigned status = 200;            // with Kind::status
  std::optional<std::string> body;  // with Kind::status; none: the usual body of that status
};

// Token counts of one scripted answer; an absent count is derived from the request and pieces.
struct UsageSetting {
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
  std::uint64_t cached_tokens = 0;
};

// One scripted answer to a generation request (chat, text completion, responses).
struct Answer {
  std::vector<std::string> pieces{"Hello", " from", " tiny", "!"};
  std::string finish_reason = "stop";
  std::chrono::milliseconds chunk_delay{0};  // waited before each piece, streamed or not
  UsageSetting usage;
  unsigned status = 200;  // another status answers `error_body` at once
  std::string error_body;
  // Streamed: the connection is dropped after this many pieces were written (0: right after
  // the response header). Not streamed: the connection is dropped instead of answering.
  std::optional<std::size_t> close_after_chunks;
};

struct Scenario {
  std::string model_id = "models/tiny.gguf";    // the id answered in bodies
  std::string model_path = "models/tiny.gguf";  // /props "model_path"
  std::uint32_t n_ctx = 2048;
  std::uint32_t slots = 1;
  HealthSetting health;
  std::chrono::milliseconds loading{0};  // every endpoint answers 503 this long
  std::optional<std::string> api_key;
  std::optional<std::filesystem::path> slot_save_path;
  std::optional<nlohmann::ordered_json> props;   // replaces the /props body
  std::optional<nlohmann::ordered_json> models;  // replaces the /v1/models body
  std::optional<std::uint64_t> input_tokens;     // fixed token count; none: counted
  std::vector<Answer> answers{Answer{}};         // taken in order, the last one repeating
};

// The scenario of `options`: the file named by --scenario (defaults without one), then the
// flags. Errors name the problem: "Cannot read scenario <path>", "Invalid scenario JSON: ...",
// "Unknown scenario field: <where>.<name>", "Scenario field <where>.<name> must be <kind>".
Result<Scenario> build_scenario(const Options& options);

}  // namespace vellumo::fake_engine
