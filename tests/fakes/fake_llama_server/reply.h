#pragma once
// What a route answers, before it meets a socket: a complete response, or a generation that
// the connection delivers over time (holding a slot, honouring delays and disconnects).
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "generation_timings.h"

namespace vellumo::fake_engine {

struct Header {
  std::string name;
  std::string value;
};

// A response sent at once with a Content-Length.
struct FixedReply {
  unsigned status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<Header> extra_headers;  // written right after Access-Control-Allow-Origin
  std::chrono::milliseconds delay{0};  // waited before the answer is written
};

// The writes of a streamed answer, in order. The first write comes after the prompt was
// processed (the first-token delay); the first `piece_writes` writes each carry one scripted
// piece, and those after the first are each preceded by the chunk delay; the rest (final
// chunk, usage chunk, "data: [DONE]", or an error event) follow at once.
struct StreamScript {
  std::vector<std::string> writes;
  std::size_t piece_writes = 0;
  bool completes = true;  // false: the generation fails, the stream ends with an error event
};

// A generation, streamed as server-sent events or answered as one JSON body after the
// generation time (the first-token delay, then the chunk delay once per further piece).
struct GenerationReply {
  bool stream = false;
  StreamScript script;  // not streamed: one write, the JSON body
  std::size_t pieces = 0;
  std::chrono::milliseconds first_token_delay{0};
  std::chrono::milliseconds chunk_delay{0};
  std::optional<std::size_t> close_after_chunks;
  std::optional<std::size_t> end_after_chunks;  // streamed: a clean end after this many writes
  // How long the slot stays processing once the client has left before the end.
  std::chrono::milliseconds keep_generating_after_disconnect{0};
  GenerationTimings timings;      // what the engine log reports
  std::uint64_t slot_tokens = 0;  // tokens the slot holds once the generation ran
};

using Reply = std::variant<FixedReply, GenerationReply>;

// Compact JSON text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string to_body(const nlohmann::ordered_json& value);

// A 200 (or `status`) JSON answer.
FixedReply json_reply(const nlohmann::ordered_json& value, unsigned status = 200);

// llama-server writes its errors in two member orders: the checks before routing (loading,
// API key, unknown path) as {"error":{"message","type","code"}}, the handlers as
// {"error":{"code","message","type"}}. Each function below writes one of them.
FixedReply gate_error(unsigned code, std::string_view message, std::string_view type);
FixedReply handler_error(unsigned code, std::string_view message, std::string_view type);

// The 503 every endpoint answers while the model loads.
FixedReply loading_reply();
// The 404 of an unknown path or method.
FixedReply not_found_reply();

}  // namespace vellumo::fake_engine
