#pragma once
// The endpoint handlers of the test engine, one file per scope: status (health, models, props,
// slots, metrics), slot actions, generation, tokens. The route table in routes.cpp maps
// requests to them after the checks every request passes (preflight, API key, loading).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "engine_state.h"
#include "reply.h"
#include "request.h"

namespace vellumo::fake_engine {

// One routed request.
struct Call {
  const IncomingRequest& request;
  EngineState& state;
  std::string_view path;   // the target before '?'
  std::string_view query;  // the target after '?', or empty

  // The value of a query parameter; empty when absent.
  std::string query_value(std::string_view name) const;

  // The body parsed as JSON. Throws nlohmann::json::exception for a malformed body; the route
  // table turns it into the 500 the real server answers with the parser's message.
  nlohmann::ordered_json json_body() const;
};

// The prompt token count of a generation or counting request: the scenario's fixed
// "input_tokens", or the tokenizer's count of the request's prompt text.
std::uint64_t prompt_token_count(const EngineState& state, const nlohmann::ordered_json& body);

Reply health(const Call& call);
Reply models(const Call& call);
Reply props(const Call& call);
Reply slots(const Call& call);
Reply metrics(const Call& call);

// POST /slots/<id>?action=save|restore|erase
Reply slot_action(const Call& call);

Reply chat_completions(const Call& call);
Reply text_completions(const Call& call);
Reply responses(const Call& call);

// POST …/chat/completions/input_tokens and …/responses/input_tokens: the scripted count
// answers of the route, or the count.
Reply chat_input_tokens(const Call& call);
Reply responses_input_tokens(const Call& call);
Reply tokenize_text(const Call& call);

}  // namespace vellumo::fake_engine
