/*
 * Turns one Completion into the JSON text a client receives, either as a single body or as a
 * StreamScript of server-sent events. Small builders assemble the members, and since ordered_json
 * keeps insertion order, the order of the assignments is the order on the wire. The entries of a
 * script's writes are sent one by one, those carrying pieces first, and piece_writes counts that
 * leading group. Delivery paces the pieces and finds the end of the generation by this count, and
 * end_with_error_event cuts by it, so the stream builders set it before they append closing
 * events.
 */
#include "answer_bodies.h"

#include <algorithm>
#include <random>

#include "transcript_bodies.h"

namespace vellumo::fake_engine {

namespace {

using Json = nlohmann::ordered_json;

std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const auto& piece : pieces) text += piece;
  return text;
}

// The blank line ends the event, so several events can be joined into one write and the client
// still tells them apart.
std::string event(const Json& chunk) { return "data: " + to_body(chunk) + "\n\n"; }

const std::string kDoneEvent = "data: [DONE]\n\n";

// The cached count is reported only as a detail and is not added to the total: prompt 12,
// completion 3 and cached 8 give 15.
Json usage_json(const TokenUsage& usage) {
  Json json;
  json["completion_tokens"] = usage.completion;
  json["prompt_tokens"] = usage.prompt;
  json["total_tokens"] = usage.prompt + usage.completion;
  json["prompt_tokens_details"] = Json{{"cached_tokens", usage.cached}};
  return json;
}

// The name becomes the key prefix, so "prompt" yields prompt_n, prompt_ms, prompt_per_token_ms and
// prompt_per_second.
void add_phase(Json& timings, std::string_view name, const PhaseTiming& phase) {
  const std::string prefix(name);
  timings[prefix + "_n"] = phase.tokens;
  timings[prefix + "_ms"] = phase.ms;
  timings[prefix + "_per_token_ms"] = phase.per_token_ms;
  timings[prefix + "_per_second"] = phase.per_second();
}

Json timings_json(const GenerationTimings& generation) {
  Json timings;
  timings["cache_n"] = generation.cached;
  add_phase(timings, "prompt", generation.prompt);
  add_phase(timings, "predicted", generation.predicted);
  return timings;
}

Json chat_chunk(const Completion& completion, Json choices) {
  Json chunk;
  chunk["choices"] = std::move(choices);
  chunk["created"] = completion.created;
  chunk["id"] = completion.id;
  chunk["model"] = completion.model;
  chunk["system_fingerprint"] = kSystemFingerprint;
  chunk["object"] = "chat.completion.chunk";
  return chunk;
}

// The finish reason is taken as JSON so that callers can pass null while pieces are still coming
// and the reason's text in the closing chunk.
Json chat_delta_choice(const Json& finish_reason, Json delta) {
  Json choice;
  choice["finish_reason"] = finish_reason;
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  return choice;
}

// The double braces make an object with one member; single braces would give a two-element array.
Json piece_delta(const std::string& piece) { return Json{{"content", piece}}; }

Json text_choice(const std::string& text, const Json& finish_reason) {
  Json choice;
  choice["text"] = text;
  choice["index"] = 0;
  choice["logprobs"] = nullptr;
  choice["finish_reason"] = finish_reason;
  return choice;
}

// The text is a parameter because the whole body passes all pieces joined, whereas the stream's
// final chunk passes an empty text and repeats none of them.
Json text_completion_json(const Completion& completion, const std::string& text) {
  Json body;
  body["choices"] = Json::array({text_choice(text, completion.finish_reason)});
  body["created"] = completion.created;
  body["model"] = completion.model;
  body["system_fingerprint"] = kSystemFingerprint;
  body["object"] = "text_completion";
  body["usage"] = usage_json(completion.usage);
  body["id"] = completion.id;
  body["timings"] = timings_json(completion.timings);
  return body;
}

Json text_chunk(const Completion& completion, const std::string& piece) {
  Json chunk;
  chunk["choices"] = Json::array({text_choice(piece, nullptr)});
  chunk["created"] = completion.created;
  chunk["model"] = completion.model;
  chunk["system_fingerprint"] = kSystemFingerprint;
  chunk["object"] = "text_completion";
  chunk["id"] = completion.id;
  return chunk;
}

}  // namespace

std::string random_id(std::string_view prefix) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once at the first call and then shared by later calls without a lock, so calls have to
  // stay on one thread.
  static std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive: the 62 characters need indexes 0 to 61, and without the -1 a pick
  // could land past the end.
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string id(prefix);
  for (int i = 0; i < 32; ++i) id += kAlphabet[pick(generator)];
  return id;
}

std::string chat_completion_body(const Completion& completion) {
  Json message;
  message["role"] = "assistant";
  message["content"] = joined(completion.pieces);
  Json choice;
  choice["finish_reason"] = completion.finish_reason;
  choice["index"] = 0;
  choice["message"] = std::move(message);
  Json body;
  body["choices"] = Json::array({choice});
  body["created"] = completion.created;
  body["model"] = completion.model;
  body["system_fingerprint"] = kSystemFingerprint;
  body["object"] = "chat.completion";
  body["usage"] = usage_json(completion.usage);
  body["id"] = completion.id;
  body["timings"] = timings_json(completion.timings);
  return to_body(body);
}

// With pieces "a" and "b" the writes are the role plus "a", then "b", the closing write and
// [DONE], and piece_writes is 2.
StreamScript chat_completion_stream(const Completion& completion, bool include_usage) {
  StreamScript script;
  const Json role_delta = Json{{"role", "assistant"}, {"content", nullptr}};
  std::string opening =
      event(chat_chunk(completion, Json::array({chat_delta_choice(nullptr, role_delta)})));
  for (std::size_t i = 0; i < completion.pieces.size(); ++i) {
    // A scripted delta replaces the piece at the same index: with 3 pieces and 1 delta, the second
    // and third piece keep their plain content. Deltas beyond the last piece are not sent.
    const Json delta = i < completion.stream_deltas.size() ? completion.stream_deltas[i]
                                                           : piece_delta(completion.pieces[i]);
    std::string piece =
        event(chat_chunk(completion, Json::array({chat_delta_choice(nullptr, delta)})));
    script.writes.push_back(i == 0 ? opening + piece : piece);
  }
  // Counted before the opening is added for an answer without pieces: that write holds only the
  // role, so piece_writes stays 0.
  script.piece_writes = script.writes.size();
  if (completion.pieces.empty()) script.writes.push_back(opening);

  // The delta is an explicit empty object, since a default-constructed value would be written as
  // null.
  const Json stop_delta = chat_delta_choice(completion.finish_reason, Json::object());
  Json final_chunk = chat_chunk(completion, Json::array({stop_delta}));
  if (!include_usage) final_chunk["timings"] = timings_json(completion.timings);
  std::string closing = event(final_chunk);
  if (include_usage) {
    // The usage chunk travels with the final chunk, as the real server sends it.
    Json usage_chunk = chat_chunk(completion, Json::array());
    usage_chunk["usage"] = usage_json(completion.usage);
    usage_chunk["timings"] = timings_json(completion.timings);
    closing += event(usage_chunk);
  }
  script.writes.push_back(std::move(closing));
  script.writes.push_back(kDoneEvent);
  return script;
}

std::string text_completion_body(const Completion& completion) {
  return to_body(text_completion_json(completion, joined(completion.pieces)));
}

StreamScript text_completion_stream(const Completion& completion) {
  StreamScript script;
  for (const auto& piece : completion.pieces) {
    script.writes.push_back(event(text_chunk(completion, piece)));
  }
  script.piece_writes = script.writes.size();
  // This chunk is left out of piece_writes and so is not delayed like a piece. Two pieces ending
  // in "stop" give five writes, ending in "length" four.
  if (completion.finish_reason == "stop")
    script.writes.push_back(event(text_chunk(completion, "")));
  script.writes.push_back(event(text_completion_json(completion, "")));
  script.writes.push_back(kDoneEvent);
  return script;
}

StreamScript end_with_error_event(StreamScript script, std::size_t after_pieces,
                                  const Json& error) {
  // The cut never goes beyond the piece writes, so resize only shrinks: of 3 piece writes, 5 keeps
  // 3, and 0 leaves the error event alone, without even the chat role.
  const std::size_t kept = std::min(after_pieces, script.piece_writes);
  script.writes.resize(kept);
  script.writes.push_back(event(Json{{"error", error}}));
  script.piece_writes = kept;
  // Delivery logs the timings only for a script that completes, so a generation cut here ends
  // without them.
  script.completes = false;
  return script;
}

std::string responses_body(const Completion& completion, std::string_view message_id) {
  Json text;
  text["type"] = "output_text";
  text["annotations"] = Json::array();
  text["logprobs"] = Json::array();
  text["text"] = joined(completion.pieces);
  Json message;
  message["content"] = Json::array({text});
  message["id"] = message_id;
  message["role"] = "assistant";
  message["status"] = "completed";
  message["type"] = "message";
  // The counts have other member names here than in usage_json, but the total is again prompt plus
  // completion.
  Json usage;
  usage["input_tokens"] = completion.usage.prompt;
  usage["output_tokens"] = completion.usage.completion;
  usage["total_tokens"] = completion.usage.prompt + completion.usage.completion;
  usage["input_tokens_details"] = Json{{"cached_tokens", completion.usage.cached}};
  Json body;
  body["completed_at"] = completion.created;
  body["created_at"] = completion.created;
  body["id"] = completion.id;
  body["model"] = completion.model;
  body["object"] = "response";
  body["output"] = Json::array({message});
  body["status"] = "completed";
  body["usage"] = std::move(usage);
  return to_body(body);
}

}  // namespace vellumo::fake_engine
