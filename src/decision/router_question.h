#pragma once
// The question the cognitive router puts to the decision provider about one turn: which of the
// request's tools fits the next step (a tool question), or, when the tools cannot be ranked,
// which workflow phase comes next (a workflow question). Reads the request body and never
// changes it. Pure; any thread.
#include <array>
#include <cstdint>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "decision/router_turn.h"

namespace vellumo::decision {

// A tool of the request, ranked by the words it shares with the turn.
struct ToolCandidate {
  std::string name;         // 1 to 128 bytes, a valid tool name
  std::uint64_t score = 0;  // 3 per word shared with the name, 1 per word with the description
  std::string description;  // at most 120 characters
};

struct RouterQuestion {
  // The tool names offered, choice "t0" first; empty for a workflow question.
  std::vector<std::string> candidates;
  nlohmann::json question;  // the decision request sent to the provider
  bool agent_turn = false;
  bool workflow = false;
};

struct WorkflowPhase {
  std::string_view id;
  std::string_view description;
};

// The phases a workflow question offers, in their order.
inline constexpr std::array<WorkflowPhase, 5> kWorkflowPhases = {{
    {"inspect", "Inspect or gather missing evidence"},
    {"verify", "Verify the result or test the change"},
    {"recover", "Diagnose a failure and recover safely"},
    {"continue", "Continue the existing task without repeating completed work"},
    {"finish", "Finish when the task is complete"},
}};

// How well a tool fits a turn of words `turn_words`: 3 per word shared with the tool's name, 1
// per word shared with its description (word_set words).
std::uint64_t tool_score(std::string_view name, std::string_view description,
                         const std::set<std::string>& turn_words);

// The workflow question about the turn of `context`.
RouterQuestion build_workflow_phase_question(const TurnContext& context);

// The question about the request's turn, or its skip code (router_turn_context's, then
// "NO_TOOLS" and "INVALID_TOOL_NAME"). At most 128 tools are ranked and 16 offered; a request
// with more, or with a tool that is not a function, gets the workflow question, and so does
// one of more than 16 tools of which fewer than 2 share a word with the turn.
std::expected<RouterQuestion, std::string_view> build_tool_advice_question(
    const nlohmann::json& request);

// The question about an agent turn, for a consultation that changes nothing: "VISION_TURN"
// when the turn carries images, the question's skip code, or "SHADOW_NOT_AGENT_TURN".
std::expected<RouterQuestion, std::string_view> shadow_turn_eligibility(
    const nlohmann::json& request);

}  // namespace vellumo::decision
