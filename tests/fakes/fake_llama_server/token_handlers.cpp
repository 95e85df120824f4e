// POST …/input_tokens and /tokenize.
#include "handlers.h"
#include "tokenizer.h"

namespace vellumo::fake_engine {

using Json = nlohmann::ordered_json;

// The scenario's fixed count wins over the body's own. The argument of value_or is evaluated
// either way, so the prompt is tokenized even when its count is then dropped.
std::uint64_t prompt_token_count(const EngineState& state, const Json& body) {
  return state.scenario().input_tokens.value_or(count_tokens(prompt_text(body)));
}

namespace {

FixedReply count_reply(std::uint64_t count) {
  Json answer;
  answer["input_tokens"] = count;
  answer["object"] = "response.input_tokens";
  return json_reply(answer);
}

// A scripted count answer: its body as given, else the usual body of its status.
FixedReply scripted_count_reply(const Call& call, const CountAnswer& scripted) {
  FixedReply reply;
  // A scripted success without a number falls back to the usual count of the request's own prompt.
  if (scripted.status == 200) {
    reply = count_reply(scripted.input_tokens ? *scripted.input_tokens
                                              : prompt_token_count(call.state, call.json_body()));
  } else if (scripted.status == 404) {
    reply = not_found_reply();
  } else {
    reply = handler_error(scripted.status, "Scripted count failure", "server_error");
  }
  // The overrides come after the base reply is chosen, so a scripted body replaces the text but
  // keeps the other fields of that reply.
  if (scripted.body) reply.body = *scripted.body;
  reply.status = scripted.status;
  reply.delay = scripted.delay;
  return reply;
}

// The route tells the state which endpoint is asking, so that chat and responses can be scripted
// apart. A null answer means the real count.
Reply count_route(const Call& call, EngineState::CountRoute route) {
  if (const CountAnswer* scripted = call.state.next_count_answer(route)) {
    return scripted_count_reply(call, *scripted);
  }
  return count_reply(prompt_token_count(call.state, call.json_body()));
}

}  // namespace

Reply chat_input_tokens(const Call& call) {
  return count_route(call, EngineState::CountRoute::chat);
}

Reply responses_input_tokens(const Call& call) {
  return count_route(call, EngineState::CountRoute::responses);
}

// "Hello" becomes the tokens "Hell" and "o", so the reply lists the ids 1819043144 and 111, or
// objects with id and piece when "with_pieces" is true. Missing "content" counts as empty text and
// gives an empty list; a member of the wrong type makes value() throw.
Reply tokenize_text(const Call& call) {
  const Json body = call.json_body();
  const bool with_pieces = body.value("with_pieces", false);
  Json tokens = Json::array();
  for (const Token& token : tokenize(body.value("content", std::string()))) {
    if (with_pieces) {
      tokens.push_back(Json{{"id", token.id}, {"piece", token.piece}});
    } else {
      tokens.push_back(token.id);
    }
  }
  return json_reply(Json{{"tokens", tokens}});
}

}  // namespace vellumo::fake_engine
