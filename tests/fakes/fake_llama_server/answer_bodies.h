#pragma once
// The bodies of generation answers in the member order the real server writes them: OpenAI chat
// completions, text completions and responses, whole or as server-sent events.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "generation_timings.h"
#include "reply.h"

namespace vellumo::fake_engine {

struct TokenUsage {
  std::uint64_t prompt = 0;
  std::uint64_t completion = 0;
  std::uint64_t cached = 0;
};

// One generated answer.
struct Completion {
  std::string id;            // "chatcmpl-…"; for responses "resp_…"
  std::int64_t created = 0;  // Unix seconds
  std::string model;
  std::vector<std::string> pieces;  // the generated text, piece by piece
  std::vector<nlohmann::ordered_json> stream_deltas;  // streamed chat deltas replacing pieces'
  std::string finish_reason;
  TokenUsage usage;
  GenerationTimings timings;  // reported as "timings"
};

// `prefix` followed by 32 random letters and digits, the form of the real server's ids.
std::string random_id(std::string_view prefix);

// POST /v1/chat/completions without "stream".
std::string chat_completion_body(const Completion& completion);

// POST /v1/chat/completions with "stream": the assistant role travels with the first piece;
// the final chunk carries the finish reason, and then either the timings or, with
// `include_usage`, a further chunk with "choices":[] carries usage and timings.
StreamScript chat_completion_stream(const Completion& completion, bool include_usage);

// POST /v1/completions without "stream".
std::string text_completion_body(const Completion& completion);

// POST /v1/completions with "stream": one chunk per piece, an empty chunk for the end token
// when the answer stopped by itself, and a final chunk that always carries usage and timings.
StreamScript text_completion_stream(const Completion& completion);

// `script` cut after its first `after_pieces` pieces (all of them when it has fewer) and ended
// with the event llama-server sends when a generation fails mid-stream,
// "data: {"error":<error>}", instead of its final chunk and "[DONE]".
StreamScript end_with_error_event(StreamScript script, std::size_t after_pieces,
                                  const nlohmann::ordered_json& error);

// POST /v1/responses; `message_id` is the output message's "msg_…" id.
std::string responses_body(const Completion& completion, std::string_view message_id);

}  // namespace vellumo::fake_engine
