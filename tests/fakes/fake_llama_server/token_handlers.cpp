// POST …/input_tokens and /tokenize.
#include "handlers.h"
#include "tokenizer.h"

namespace vellumo::fake_engine {

using Json = nlohmann::ordered_json;

std::uint64_t prompt_token_count(const EngineState& state, const Json& body) {
  return state.scenario().input_tokens.value_or(count_tokens(prompt_text(body)));
}

Reply input_tokens(const Call& call) {
  Json answer;
  answer["input_tokens"] = prompt_token_count(call.state, call.json_body());
  answer["object"] = "response.input_tokens";
  return json_reply(answer);
}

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
