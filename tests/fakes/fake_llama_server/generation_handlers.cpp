// POST /v1/chat/completions, /v1/completions and /v1/responses: the scenario's scripted
// answers, taken in order by every generation endpoint alike.
#include "answer_bodies.h"
#include "handlers.h"

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

enum class Endpoint { chat, text, responses };

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool requests_stream(const Json& body) { return body.value("stream", false); }

bool requests_usage_chunk(const Json& body) {
  const auto options = body.find("stream_options");
  return options != body.end() && options->is_object() && options->value("include_usage", false);
}

// The finish token counts as generated when the answer stopped by itself.
std::uint64_t default_completion_tokens(const Answer& answer) {
  return answer.pieces.size() + (answer.finish_reason == "stop" ? 1 : 0);
}

Completion completion_for(const Call& call, const Json& body, const Answer& answer,
                          Endpoint endpoint) {
  const UsageSetting& usage = answer.usage;
  return Completion{
      .id = random_id(endpoint == Endpoint::responses ? "resp_" : "chatcmpl-"),
      .created = unix_now(),
      .model = call.state.scenario().model_id,
      .pieces = answer.pieces,
      .finish_reason = answer.finish_reason,
      .usage =
          TokenUsage{
              .prompt = usage.prompt_tokens.value_or(prompt_token_count(call.state, body)),
              .completion = usage.completion_tokens.value_or(default_completion_tokens(answer)),
              .cached = usage.cached_tokens,
          },
  };
}

StreamScript script_for(const Completion& completion, const Json& body, Endpoint endpoint,
                        bool stream) {
  switch (endpoint) {
    case Endpoint::chat:
      return stream ? chat_completion_stream(completion, requests_usage_chunk(body))
                    : StreamScript{{chat_completion_body(completion)}};
    case Endpoint::text:
      return stream ? text_completion_stream(completion)
                    : StreamScript{{text_completion_body(completion)}};
    case Endpoint::responses:
      return StreamScript{{responses_body(completion, random_id("msg_"))}};
  }
  return {};
}

Reply generate(const Call& call, const Json& body, Endpoint endpoint) {
  const Answer& answer = call.state.next_answer();
  if (answer.status != 200) return FixedReply{.status = answer.status, .body = answer.error_body};
  const Completion completion = completion_for(call, body, answer, endpoint);
  // Streamed responses are not part of what this engine speaks: they get the whole answer.
  const bool stream = endpoint != Endpoint::responses && requests_stream(body);
  return GenerationReply{
      .stream = stream,
      .script = script_for(completion, body, endpoint, stream),
      .pieces = answer.pieces.size(),
      .chunk_delay = answer.chunk_delay,
      .close_after_chunks = answer.close_after_chunks,
      .slot_tokens = completion.usage.prompt + completion.usage.completion,
  };
}

}  // namespace

Reply chat_completions(const Call& call) {
  const Json body = call.json_body();
  if (!body.contains("messages")) {
    return handler_error(400, "'messages' is required", "invalid_request_error");
  }
  return generate(call, body, Endpoint::chat);
}

Reply text_completions(const Call& call) {
  return generate(call, call.json_body(), Endpoint::text);
}

Reply responses(const Call& call) { return generate(call, call.json_body(), Endpoint::responses); }

}  // namespace vellumo::fake_engine
