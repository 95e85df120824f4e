#pragma once
// Chat messages and requests for the compaction tests, and a planner context whose counter
// answers each candidate by its byte length.
#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "context/counting/exact_count_context.h"
#include "context/planner/sliding_plan.h"
#include "unit/context/recording_counter.h"

namespace vellumo::context::compaction_test {

using nlohmann::json;

inline json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }

inline json answer(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }

inline json call(const std::string& id, const std::string& name, const std::string& arguments) {
  return {
      {"id", id}, {"type", "function"}, {"function", {{"name", name}, {"arguments", arguments}}}};
}

// An assistant message that only calls tools.
inline json calls(std::vector<json> tool_calls) {
  return {{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(tool_calls)}};
}

inline json result(const std::string& id, const std::string& text) {
  return {{"role", "tool"}, {"tool_call_id", id}, {"content", text}};
}

inline json request_of(json messages, std::uint32_t max_tokens = 1000) {
  return {{"max_tokens", max_tokens}, {"messages", std::move(messages)}, {"model", "tiny"}};
}

// Appends `n` short user turns answered by the assistant: the protected recent tail.
inline void add_recent_turns(json& messages, std::size_t n, std::size_t bytes = 20) {
  for (std::size_t i = 0; i < n; ++i) {
    messages.push_back(user("recent question " + std::to_string(i)));
    messages.push_back(answer(std::string(bytes, 'r')));
  }
}

inline std::vector<std::uint64_t> archived_indices(const SlidingPlan& plan) {
  std::vector<std::uint64_t> indices;
  for (const IndexedMessage& archived : plan.archived) indices.push_back(archived.index);
  return indices;
}

// A planner context over a byte counter (one token per `bytes_per_token` bytes).
struct ByteCounted {
  explicit ByteCounted(std::size_t bytes_per_token = 1)
      : counter(std::make_shared<RecordingCounter>(bytes_per_token)),
        context(ExactCountContext::start(counter, false)) {
    context.cancel = cancel;
  }

  std::shared_ptr<RecordingCounter> counter;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  ExactCountContext context;
};

}  // namespace vellumo::context::compaction_test
