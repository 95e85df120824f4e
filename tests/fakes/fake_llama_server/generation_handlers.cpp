// POST /v1/chat/completions, /v1/completions and /v1/responses: the scenario's scripted
// answers, taken in order by every generation endpoint alike, and the chat template's scripted
// refusal of a reasoning effort.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "answer_bodies.h"
#include "handlers.h"

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

// Decides the id prefix, the form of the body and whether the answer can be streamed.
enum class Endpoint { chat, text, responses };

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool requests_stream(const Json& body) { return body.value("stream", false); }

// The object check comes before value(), which throws on anything else, so "stream_options": null
// simply means no usage chunk.
bool requests_usage_chunk(const Json& body) {
  const auto options = body.find("stream_options");
  return options != body.end() && options->is_object() && options->value("include_usage", false);
}

// The finish token counts as generated when the answer stopped by itself.
std::uint64_t default_completion_tokens(const Answer& answer) {
  // Three pieces count as 4 tokens when the reason is "stop" and as 3 when it is "length".
  return answer.pieces.size() + (answer.finish_reason == "stop" ? 1 : 0);
}

// Counts set in the scenario win over those derived from the request and the pieces. The same
// token numbers go into usage and timings, so the two parts of an answer agree.
Completion completion_for(const Call& call, const Json& body, const Answer& answer,
                          Endpoint endpoint) {
  const UsageSetting& usage = answer.usage;
  const TokenUsage tokens{
      .prompt = usage.prompt_tokens.value_or(prompt_token_count(call.state, body)),
      .completion = usage.completion_tokens.value_or(default_completion_tokens(answer)),
      .cached = usage.cached_tokens,
  };
  return Completion{
      .id = random_id(endpoint == Endpoint::responses ? "resp_" : "chatcmpl-"),
      .created = unix_now(),
      .model = call.state.scenario().model_id,
      .pieces = answer.pieces,
      .stream_deltas = answer.stream_deltas,
      .finish_reason = answer.finish_reason,
      .usage = tokens,
      .timings = generation_timings(tokens.prompt, tokens.cached, tokens.completion,
                                    answer.first_token_delay,
                                    later_pieces_time(answer.pieces.size(), answer.chunk_delay)),
  };
}

// Gives null for a missing member and for a value that is no object, so lookups can be chained
// without checks. The pointer refers into the object and is valid only as long as that lives. A
// member that is present but null yields a pointer to a JSON null.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The refused effort the chat template would be given: the request's "reasoning_effort", or
// the one among its "chat_template_kwargs".
std::optional<std::string> refused_effort(const ReasoningEffortRejection& rejection,
                                          const Json& body) {
  const Json* kwargs = member(body, "chat_template_kwargs");
  // Both places are checked, the top-level member first. If that one holds an accepted effort and
  // the template arguments a refused one, the refused one is still found.
  for (const Json* effort :
       {member(body, "reasoning_effort"), kwargs ? member(*kwargs, "reasoning_effort") : nullptr}) {
    if (!effort || !effort->is_string()) continue;
    const auto text = effort->get<std::string>();
    if (std::ranges::find(rejection.rejected, text) != rejection.rejected.end()) return text;
  }
  return std::nullopt;
}

// The error of a template that raised on the effort: a 400 when the server takes it for an
// invalid argument, else a 500.
FixedReply effort_refusal(const ReasoningEffortRejection& rejection, const std::string& effort) {
  std::string supported;
  for (const auto& name : rejection.supported) {
    // The separator goes before each name but the first: "low" and "high" become "low, high".
    supported += (supported.empty() ? "" : ", ") + name;
  }
  return handler_error(
      rejection.status,
      "Unexpected reasoning effort " + effort + ". Supported types are " + supported + ".",
      rejection.status == 400 ? "invalid_request_error" : "server_error");
}

// An answer that is not streamed becomes a script with a single write, the whole body, which
// delivery sends as the first entry of writes.
StreamScript whole_script(const Completion& completion, const Json& body, Endpoint endpoint,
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
  // Each enumerator returns above; this gives the function a value on the path after the switch.
  return {};
}

StreamScript script_for(const Completion& completion, const Answer& answer, const Json& body,
                        Endpoint endpoint, bool stream) {
  StreamScript script = whole_script(completion, body, endpoint, stream);
  // The scripted mid-stream error applies to streams only; a whole answer ignores it, having no
  // pieces on the wire to cut between.
  if (!stream || !answer.error_after_chunks) return script;
  return end_with_error_event(std::move(script), *answer.error_after_chunks, answer.error_event);
}

Reply generate(const Call& call, const Json& body, Endpoint endpoint) {
  // The scripted answer is taken before its status is looked at, so an error answer uses up its
  // place in the script like a successful one. The reference points into the scenario held by the
  // state.
  const Answer& answer = call.state.next_answer();
  // A status other than 200 gives a fixed reply, which never reaches deliver_generation and so
  // occupies no slot and takes no task id.
  if (answer.status != 200) return FixedReply{.status = answer.status, .body = answer.error_body};
  const Completion completion = completion_for(call, body, answer, endpoint);
  // Streamed responses are not part of what this engine speaks: they get the whole answer.
  const bool stream = endpoint != Endpoint::responses && requests_stream(body);
  // The reply carries both the finished script and the scripted timing, because delivery does the
  // waiting, not this function. The piece count is passed separately since an unstreamed script
  // has one write however many pieces there are. Prompt and generated tokens both stay in the
  // slot: 12 and 4 leave 16.
  return GenerationReply{
      .stream = stream,
      .script = script_for(completion, answer, body, endpoint, stream),
      .pieces = answer.pieces.size(),
      .first_token_delay = answer.first_token_delay,
      .chunk_delay = answer.chunk_delay,
      .close_after_chunks = answer.close_after_chunks,
      .end_after_chunks = answer.end_after_chunks,
      .keep_generating_after_disconnect = answer.keep_generating_after_disconnect,
      .timings = completion.timings,
      .slot_tokens = completion.usage.prompt + completion.usage.completion,
  };
}

}  // namespace

Reply chat_completions(const Call& call) {
  const Json body = call.json_body();
  // For a body that is not a JSON object contains() is false, so it gets this 400 as well.
  if (!body.contains("messages")) {
    return handler_error(400, "'messages' is required", "invalid_request_error");
  }
  // The chat template refuses before a slot is taken, so no scripted answer is used up.
  if (const auto& rejection = call.state.scenario().reasoning_effort_rejection) {
    // Without a configured rejection, or with an effort it does not list, the request goes on to
    // the scripted answers.
    if (auto effort = refused_effort(*rejection, body)) return effort_refusal(*rejection, *effort);
  }
  return generate(call, body, Endpoint::chat);
}

// No member is required here, unlike in chat, and the reasoning effort is not checked.
Reply text_completions(const Call& call) {
  return generate(call, call.json_body(), Endpoint::text);
}

// A "stream" member in the request has no effect on this route, since generate() turns streaming
// off for it.
Reply responses(const Call& call) { return generate(call, call.json_body(), Endpoint::responses); }

}  // namespace vellumo::fake_engine
