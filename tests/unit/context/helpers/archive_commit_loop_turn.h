#pragma once
// The turns the crash test's writer archives and commits, shared by the writer and the test
// that checks them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "context/archive/archived_plan.h"

namespace vellumo::context {

// The conversation key of the writer's disk recall file.
inline constexpr std::string_view kLoopKey = "5f3c9a0d7e21b84c6a9f0e3d2c1b7a6958e4d3c2b1a09f8e7d6c5b4a39281706";

// Turn `turn` of run `run` at position `at`: a user message and its answer.
inline std::vector<IndexedMessage> loop_turn(int run, int turn, std::uint64_t at) {
  const std::string tag = std::to_string(run) + "-" + std::to_string(turn);
  return {{at, {{"role", "user"}, {"content", "question " + tag + " about the parser"}}},
          {at + 1, {{"role", "assistant"}, {"content", "answer " + tag + " with the fix"}}}};
}

}  // namespace vellumo::context
