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

// The error object of a scripted error event, unless the scenario gives one.
nlohmann::ordered_json default_error_event();

// One scripted answer to a generation request (chat, text completion, responses).
struct Answer {
  std::vector<std::string> pieces{"Hello", " from", " tiny", "!"};
  // Streamed chat only: the i-th object is sent as the delta of the i-th piece's chunk instead
  // of {"content": piece} (reasoning, tool calls).
  std::vector<nlohmann::ordered_json> stream_deltas;
  std::string finish_reason = "stop";
  // The prompt processing time, waited before the first piece, streamed or not. The scenario
  // file's default is the chunk delay.
  std::chrono::milliseconds first_token_delay{0};
  std::chrono::milliseconds chunk_delay{0};  // waited before each later piece, streamed or not
  UsageSetting usage;
  unsigned status = 200;  // another status answers `error_body` at once
  std::string error_body;
  // Streamed: the connection is dropped after this many pieces were written (0: right after
  // the response header). Not streamed: the connection is dropped instead of answering.
  std::optional<std::size_t> close_after_chunks;
  // Streamed only: the stream ends cleanly (its chunked body terminated) after this many
  // pieces, without the final chunk and "[DONE]".
  std::optional<std::size_t> end_after_chunks;
  // Streamed only: after this many pieces the stream ends with an error event carrying
  // `error_event`, instead of its final chunk and "[DONE]".
  std::optional<std::size_t> error_after_chunks;
  nlohmann::ordered_json error_event = default_error_event();
  // When the client leaves before the end, the slot stays processing this long.
  std::chrono::milliseconds keep_generating_after_disconnect{0};
};

// A chat template that refuses some reasoning efforts, as some models' templates do.
struct ReasoningEffortRejection {
  std::vector<std::string> rejected;                            // never empty
  std::vector<std::string> supported{"low", "medium", "high"};  // named in the error message
  unsigned status = 400;                                        // 400 or 500
};

// One scripted answer of a token count route (…/input_tokens).
struct CountAnswer {
  unsigned status = 200;
  std::optional<std::string> body;            // replaces the answer's body
  std::optional<std::uint64_t> input_tokens;  // the count a 200 answers; none: the usual count
  std::chrono::milliseconds delay{0};         // waited before the answer is written
};

// One scripted answer of a slot action (POST /slots/N?action=…), given instead of the real
// handling; the file in the slot save folder is not touched.
struct SlotAnswer {
  unsigned status = 200;
  std::string body = "{}";             // the answer's body as given (Content-Type JSON)
  std::chrono::milliseconds delay{0};  // waited before the answer is written
};

struct Scenario {
  std::string model_id = "models/tiny.gguf";    // the id answered in bodies
  std::string model_path = "models/tiny.gguf";  // /props "model_path"
  std::uint32_t n_ctx = 2048;
  std::uint32_t slots = 1;
  // The model's training context: a larger slot context is capped to it at start, with the
  // real server's warning in the engine log.
  std::optional<std::uint32_t> n_ctx_train;
  HealthSetting health;
  std::chrono::milliseconds loading{0};  // every endpoint answers 503 this long
  std::optional<std::string> api_key;
  std::optional<std::filesystem::path> slot_save_path;
  std::optional<nlohmann::ordered_json> props;   // replaces the /props body
  std::optional<std::string> props_body;         // answered by GET /props as it is (200, JSON)
  std::optional<nlohmann::ordered_json> models;  // replaces the /v1/models body
  std::optional<std::uint64_t> input_tokens;     // fixed token count; none: counted
  std::vector<Answer> answers{Answer{}};         // taken in order, the last one repeating
  // Answers of the chat and of the responses count route, each taken in order with the last
  // one repeating; empty: the usual count.
  std::vector<CountAnswer> chat_count_answers;
  std::vector<CountAnswer> responses_count_answers;
  std::optional<ReasoningEffortRejection> reasoning_effort_rejection;
  // Answers of the slot actions, taken in order; after the last one the actions are handled
  // for real again.
  std::vector<SlotAnswer> slot_answers;
  // Answered by GET /slots (200, JSON) instead of the live slot list.
  std::optional<std::string> slots_body;
};

// Caps the slot context (n_ctx / slots) to `n_ctx_train` when it is larger, as the real server
// does at start, and answers its warning line: "srv    load_model: the slot context (<n>)
// exceeds the training context of the model (<train>) - capping". None when nothing is capped.
std::optional<std::string> cap_to_training_context(Scenario& scenario);

// The scenario of `options`: the file named by --scenario (defaults without one), then the
// flags. Errors name the problem: "Cannot read scenario <path>", "Invalid scenario JSON: ...",
// "Unknown scenario field: <where>.<name>", "Scenario field <where>.<name> must be <kind>".
Result<Scenario> build_scenario(const Options& options);

}  // namespace vellumo::fake_engine
