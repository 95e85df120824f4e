// Planning an 8 MiB conversation of 400 turns, each a user message, a completed tool batch and
// a 20 KiB tool result, with a counter that answers at once (a token per 4 bytes): the time of
// completed tool batch archiving over it (budget 200 ms) and of a memo hit, the count of the
// planned request again (budget 1 ms), on a developer machine.
//
// Each measure runs --runs times (default 10) after one warm-up run and prints its median and
// worst time; each planning run starts a fresh planner context.
//
// Usage: vellumo_compaction_bench [--runs N]
// Exit code 0 when both stay within their budgets, 1 when one does not, 2 for a bad command
// line.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "context/compaction/tool_batch_archive.h"
#include "context/counting/exact_count_context.h"
#include "context/counting/native_counter.h"
#include "context/counting/plan_exact_tokens.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace context = vellumo::context;

constexpr int kTurns = 400;
constexpr std::size_t kResultBytes = 20 * 1024;
constexpr std::uint32_t kTokenBudget = 131072;
constexpr std::uint32_t kOutputTarget = 16384;
constexpr double kPlanBudgetMs = 200.0;
constexpr double kMemoBudgetMs = 1.0;

// Answers every count at once from the body's length.
class ImmediateCounter final : public context::NativeCounter {
 public:
  context::NativeCount count(const context::NativeCountCall& call) override {
    return static_cast<std::uint32_t>(call.candidate_bytes.size() / 4);
  }
};

json conversation() {
  json messages = json::array();
  for (int turn = 0; turn < kTurns; ++turn) {
    const std::string id = fmt::format("call_{}", turn);
    messages.push_back({{"role", "user"}, {"content", fmt::format("step {} of the task", turn)}});
    messages.push_back(
        {{"role", "assistant"},
         {"content", nullptr},
         {"tool_calls", json::array({{{"id", id},
                                      {"type", "function"},
                                      {"function",
                                       {{"name", "read_file"},
                                        {"arguments", fmt::format(R"({{"n":{}}})", turn)}}}}})}});
    messages.push_back(
        {{"role", "tool"},
         {"tool_call_id", id},
         {"content", std::string(kResultBytes, static_cast<char>('a' + turn % 26))}});
  }
  messages.push_back({{"role", "assistant"}, {"content", "All steps are read."}});
  return {{"max_tokens", kOutputTarget}, {"messages", messages}, {"model", "bench"}};
}

context::ExactCountContext fresh_context() {
  return context::ExactCountContext::start(std::make_shared<ImmediateCounter>(), false);
}

// Runs `work` after a warm-up and prints its median and worst time; true within `budget_ms`.
bool measure(const char* name, int runs, double budget_ms, const std::function<bool()>& work) {
  if (!work()) {
    fmt::print("{:<10} failed\n", name);
    return false;
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto started = Clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  std::sort(times.begin(), times.end());
  fmt::print("{:<10} median {:8.3f} ms   worst {:8.3f} ms   budget {} ms\n", name,
             times[times.size() / 2], times.back(), budget_ms);
  return times.back() < budget_ms;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  if (argc == 3 && std::string_view(argv[1]) == "--runs") runs = std::atoi(argv[2]);
  if ((argc != 1 && argc != 3) || runs < 1) {
    fmt::print(stderr, "usage: vellumo_compaction_bench [--runs N]\n");
    return 2;
  }
  const json request = conversation();
  fmt::print("conversation: {} turns, {:.2f} MiB\n", kTurns,
             static_cast<double>(request.dump().size()) / (1024.0 * 1024.0));
  json planned;
  const bool planning = measure("planning", runs, kPlanBudgetMs, [&] {
    context::ExactCountContext counting = fresh_context();
    const auto plan = context::archive_tool_batches_with_retry(request, kTokenBudget, kOutputTarget,
                                                               nullptr, false, counting);
    if (plan) planned = plan->request;
    return plan.has_value();
  });
  context::ExactCountContext counting = fresh_context();
  const bool counted =
      !planned.is_null() && context::plan_exact_tokens(counting, planned).has_value();
  const bool memo = counted && measure("memo hit", runs, kMemoBudgetMs, [&] {
                      return context::plan_exact_tokens(counting, planned).has_value();
                    });
  fmt::print("memo hits: {}\n", counting.memo_hits);
  return planning && memo ? 0 : 1;
}
