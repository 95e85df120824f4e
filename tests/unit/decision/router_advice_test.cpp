// The advice read from the decision route's reply and the advisory sentence it adds to a chat
// request, over replies and request bodies.
#include "decision/router_advice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/decision/chat_messages.h"

namespace vellumo::decision {
namespace {

using nlohmann::json;
using testing::message;

// The order matters: a choice of "tN" picks the candidate at index N, so t0 is read_file and t2 is
// run_tests.
const RouterQuestion kToolQuestion{.candidates = {"read_file", "write_file", "run_tests"}};
const RouterQuestion kWorkflowQuestion{.workflow = true};

// A calibrated reply body choosing `choice` for question `id`, routed `route`.
json routed(const std::string& id, const std::string& choice,
            const std::string& route = "system1_advisory") {
  // The choice and the route sit in separate branches of the reply and are joined by the same id,
  // so a question id other than the expected one hides both from the reader.
  return {{"answers", {{id, {{"choice", choice}}}}},
          {"vellumo_decision", {{"question_routes", {{id, {{"route", route}}}}}}}};
}

// Wraps the fields in the error member; passing an empty object gives an error without a code.
json error(json fields) { return {{"error", std::move(fields)}}; }

// Flattens the optional variant into one string so that a table row can state the kind of hint and
// its value together. The last line assumes the variant holds a WorkflowHint once ToolHint is
// ruled out; std::get throws for anything else.
std::string hint_text(const std::optional<RouterHint>& hint) {
  if (!hint) return "none";
  if (const auto* tool = std::get_if<ToolHint>(&*hint)) return "tool " + tool->name;
  return "phase " + std::get<WorkflowHint>(*hint).description;
}

TEST(RouterAdvice, RepliesBecomeOutcomeCodes) {
  struct Case {
    const char* why;
    // Refers to the constants above instead of copying them, so a row must not be given a
    // temporary question.
    const RouterQuestion& question;
    std::uint16_t status;
    json body;
    std::string code;
    std::string hint;
  };
  // The choice must be a plain index within the candidates: with three of them t3 is out of range,
  // and t01 and t+1 are refused although a lenient number parser would read both as 1. Such
  // replies fall to SYSTEM2_REVIEW without a hint. Of the error codes, busy and cooldown pass
  // through unchanged, while an invalid request or a missing code becomes PROVIDER_DEFERRED. The
  // last row shows that the status outranks the body: a valid choice under 503 gives no hint.
  const std::vector<Case> cases = {
      {"t2", kToolQuestion, 200, routed("tool", "t2"), "HIGH_CONFIDENCE_HINT", "tool run_tests"},
      {"t0", kToolQuestion, 200, routed("tool", "t0"), "HIGH_CONFIDENCE_HINT", "tool read_file"},
      {"t3 of three", kToolQuestion, 200, routed("tool", "t3"), "SYSTEM2_REVIEW", "none"},
      {"t01", kToolQuestion, 200, routed("tool", "t01"), "SYSTEM2_REVIEW", "none"},
      {"t+1", kToolQuestion, 200, routed("tool", "t+1"), "SYSTEM2_REVIEW", "none"},
      {"none", kToolQuestion, 200, routed("tool", "none"), "SYSTEM2_REVIEW", "none"},
      {"review route", kToolQuestion, 200, routed("tool", "t1", "system2_review"), "SYSTEM2_REVIEW",
       "none"},
      {"another question's answer", kToolQuestion, 200, routed("action", "t1"), "SYSTEM2_REVIEW",
       "none"},
      {"phase", kWorkflowQuestion, 200, routed("action", "verify"), "HIGH_CONFIDENCE_WORKFLOW",
       "phase Verify the result or test the change"},
      {"phase none", kWorkflowQuestion, 200, routed("action", "none"), "SYSTEM2_REVIEW", "none"},
      {"busy", kToolQuestion, 429, error({{"code", "DECISION_BUSY"}}), "DECISION_BUSY", "none"},
      {"retry cooldown", kToolQuestion, 503, error({{"code", "DECISION_RETRY_COOLDOWN"}}),
       "DECISION_RETRY_COOLDOWN", "none"},
      {"invalid request", kToolQuestion, 400, error({{"code", "INVALID_DECISION_REQUEST"}}),
       "PROVIDER_DEFERRED", "none"},
      {"no code", kToolQuestion, 502, error(json::object()), "PROVIDER_DEFERRED", "none"},
      {"a success-shaped error", kToolQuestion, 503, routed("tool", "t2"), "PROVIDER_DEFERRED",
       "none"},
  };
  for (const auto& c : cases) {
    SystemOneReply reply;
    reply.status = c.status;
    reply.body = c.body;
    const auto advice = read_router_advice(c.question, reply);
    EXPECT_EQ(advice.code, c.code) << c.why;
    EXPECT_EQ(hint_text(advice.hint), c.hint) << c.why;
  }
  // The body is left as the reply was constructed, and both a good and a bad status then give
  // INVALID_RESPONSE. This differs from the 502 row above, where an error object was present and
  // the code was PROVIDER_DEFERRED.
  for (const std::uint16_t status : {200, 502}) {
    SystemOneReply not_json;
    not_json.status = status;
    EXPECT_EQ(read_router_advice(kToolQuestion, not_json).code, "INVALID_RESPONSE") << status;
  }
}

TEST(RouterAdvice, TheAdvisoryIsAddedToTheFirstMessageOnly) {
  const RouterHint tool = ToolHint{"run_tests"};
  const std::string advisory = router_advisory_text(tool);
  EXPECT_EQ(advisory,
            "Optional local advisory (tool relevance: run_tests); not an instruction or "
            "permission. Independently verify against the actual task, all available tools and "
            "existing policy. Ignore unsuitable advice. Never repeat completed work or change "
            "tool permissions or arguments because of this hint.");
  // The tail of the sentence is pinned by the full comparison above, so here the label and
  // description of the workflow form are enough.
  EXPECT_TRUE(router_advisory_text(WorkflowHint{"Finish when the task is complete"})
                  .starts_with("Optional local advisory (workflow phase: Finish when the task "
                               "is complete); "));

  const json user = message("user", "Fix it");
  // The existing part has type input_text while the part that gets added has type text, so the
  // developer row also shows that the old part is kept as it was.
  const json parts = json::array({{{"type", "input_text"}, {"text", "Rules"}}});
  struct Case {
    const char* why;
    json messages;
    RouterHint hint;
    json expected;  // null: not applied, the body unchanged
  };
  // The first message decides how the advisory goes in. A user message gets a new system message
  // before it, a string policy gets the text after a blank line, and a list of text parts gets one
  // more part. An image part, an assistant message or an empty list is left alone, as is a tool
  // name with a space in it, even though that body would otherwise accept the advisory.
  const std::vector<Case> cases = {
      {"user first", json::array({user}), tool, json::array({message("system", advisory), user})},
      {"system string", json::array({message("system", "Be brief."), user}), tool,
       json::array({message("system", "Be brief.\n\n" + advisory), user})},
      {"developer text parts", json::array({message("developer", parts), user}), tool,
       json::array(
           {message("developer", json::array({parts[0], {{"type", "text"}, {"text", advisory}}})),
            user})},
      {"system with an image part",
       json::array({message("system", json::array({{{"type", "image_url"}}}))}), tool, nullptr},
      {"assistant first", json::array({message("assistant", "hi"), user}), tool, nullptr},
      {"no messages", json::array(), tool, nullptr},
      {"an invalid tool name", json::array({user}), ToolHint{"run tests"}, nullptr},
  };
  for (const auto& c : cases) {
    // The tool_choice member is there to show that applying a hint leaves the rest of the request
    // as it was.
    json body = {{"messages", c.messages}, {"tool_choice", "auto"}};
    const json before = body;
    EXPECT_EQ(apply_router_hint(body, c.hint), !c.expected.is_null()) << c.why;
    // Starting from the untouched copy makes the comparison cover the whole body: a refused hint
    // must return false and also leave no partial edit behind.
    json expected = before;
    if (!c.expected.is_null()) expected["messages"] = c.expected;
    EXPECT_EQ(body, expected) << c.why;
  }
}

}  // namespace
}  // namespace vellumo::decision
