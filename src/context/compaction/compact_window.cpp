/*
 * Tries a fixed sequence of strategies to bring a long request into its window and returns the
 * first plan that works. A prior batch recovery is continued on its own path and its result is
 * final. Otherwise very long histories may go to turn compaction, and the rest go through
 * reasoning condensation, a ladder of tool-output cuts with window selection, and batch archiving
 * of the uncut request. Selection works on shortened copies, so the chosen plan gets the client's
 * messages put back before it is returned.
 */
#include "context/compaction/compact_window.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>
#include <span>
#include <vector>

#include "agents/message_text.h"
#include "context/compaction/tool_batch_archive.h"
#include "context/counting/output_grant.h"
#include "context/counting/plan_exact_tokens.h"
#include "context/counting/token_budget.h"
#include "context/excerpts/condensed_copy.h"
#include "context/excerpts/reasoning_condensation.h"
#include "context/excerpts/tool_output_excerpts.h"
#include "context/recall/recall_references.h"
#include "context/selection/context_window_selection.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Kind = ContextBudgetError::Kind;
using Turns = std::vector<std::uint64_t>;

constexpr std::uint32_t kWorkingRoom = 41984;
// This is 2^31, the first budget whose double no longer fits 32 bits. Without the bound, a budget
// of 2^31 would double to 0 and nearly every request would pass for a long history.
constexpr std::uint32_t kLongHistoryBudget = 2147483648u;
constexpr std::size_t kLongHistoryAnswers = 16;
constexpr std::uint32_t kPriorWindowFloor = 24576;
constexpr std::uint64_t kKeptUserTurns = 2;

enum class RecallUse : std::uint8_t { All, LastTwo, None };

struct WindowRung {
  std::uint64_t result_limit;
  std::uint64_t current_result_limit;
  RecallUse recall;
  bool whole_budget;  // the rung's window is token_budget, not the working window
};

// Tried from top to bottom, and the first rung that yields a selection wins. Recall turns are
// given up before the window is widened, and the 128 cut is tried in the working window before the
// whole budget is used again.
constexpr std::array<WindowRung, 7> kWindowLadder{{
    {2048, kNoExcerptLimit, RecallUse::All, false},
    {512, 2048, RecallUse::All, false},
    {512, 2048, RecallUse::LastTwo, false},
    {512, 2048, RecallUse::None, false},
    {512, 2048, RecallUse::None, true},
    {128, 2048, RecallUse::None, false},
    {128, 2048, RecallUse::None, true},
}};

CompactWindow failure(ContextBudgetError error) {
  return std::unexpected(SlidingPlanError::sliding(error));
}

CompactWindow answer(PlanResult result) {
  if (!result) return std::unexpected(result.error());
  return std::move(*result);
}

Turns rung_turns(const Turns& all, RecallUse use) {
  switch (use) {
    case RecallUse::All:
      return all;
    case RecallUse::LastTwo:
      // Turns {3, 9, 14} give {9, 14}. The min keeps the start iterator inside the list when there
      // are fewer than two turns.
      return Turns(all.end() - std::min<std::size_t>(all.size(), 2), all.end());
    case RecallUse::None:
      return {};
  }
  return {};
}

// Assistant messages that carry both a non-empty text content and tool calls.
std::size_t tool_calling_answers(std::span<const json> messages) {
  // Content in array form counts as text, even an empty array; only null and the empty string are
  // ruled out.
  return static_cast<std::size_t>(std::ranges::count_if(messages, [](const json& message) {
    if (!agents::has_role(message, "assistant")) return false;
    const auto content = message.find("content");
    const auto calls = message.find("tool_calls");
    const bool text = content != message.end() && !content->is_null() &&
                      !(content->is_string() && content->get_ref<const std::string&>().empty());
    return text && calls != message.end() && calls->is_array() && !calls->empty();
  }));
}

class CompactWindowPlanner {
 public:
  CompactWindowPlanner(const json& request, std::uint32_t token_budget, std::uint32_t output_target,
                       bool recall_mode, const PriorPlan* prior, ExactCountContext& context)
      : request_(request),
        originals_(request_messages(request)),
        token_budget_(token_budget),
        output_target_(output_target),
        window_(working_window(token_budget, output_target)),
        recall_mode_(recall_mode),
        prior_(prior),
        context_(context) {}

  CompactWindow run() {
    const ExactCount tokens = plan_exact_tokens(context_, request_);
    if (!tokens) return failure(tokens.error());
    if (fits_budget(*tokens, output_target_, kPlanMargin, window_)) return std::nullopt;
    if (prior_ != nullptr && prior_->batch_recovery) {
      // Both branches return at once, errors included, so a conversation in batch recovery never
      // reaches the ladder below. The kind of work archived before decides which strategy goes on
      // with it.
      return answer(prior_->archived_assistant_text
                        ? compact_conversation_turns(request_, token_budget_, output_target_,
                                                     prior_, false, context_)
                        : archive_tool_batches_with_retry(request_, token_budget_, output_target_,
                                                          prior_, false, context_));
    }
    if (token_budget_<kLongHistoryBudget&& * tokens> 2 * token_budget_ &&
        tool_calling_answers(originals_) >= kLongHistoryAnswers) {
      PlanResult compacted = compact_conversation_turns(request_, token_budget_, output_target_,
                                                        nullptr, false, context_);
      // A plan that had to shrink the output is dropped here, and the condensed windows get their
      // turn with the full output target.
      if (compacted && compacted->output_tokens == output_target_) return std::move(*compacted);
      // Only "protected context too large" lets the search go on; another error would be hidden if
      // it fell through.
      if (!compacted && !failed_with(compacted, Kind::ProtectedContextTooLarge))
        return std::unexpected(compacted.error());
    }
    return condensed_windows();
  }

 private:
  CompactWindow condensed_windows() {
    const ShortenedRequest condensed = condense_historical_reasoning(request_, {});
    // With no reasoning condensed, the tool-output cuts and the batch archiving below are skipped
    // as well.
    if (condensed.indices.empty()) return std::nullopt;
    Turns turns;
    if (recall_mode_) {
      auto references = extract_recall_references(request_, true);
      if (!references) return std::unexpected(SlidingPlanError::recall(references.error()));
      turns = std::move(*references);
    }
    for (const WindowRung& rung : kWindowLadder) {
      const ShortenedRequest cut =
          offload_tool_outputs(condensed.request, rung.result_limit, rung.current_result_limit, {});
      const Turns used = rung_turns(turns, rung.recall);
      const std::uint32_t window = rung.whole_budget ? token_budget_ : window_;
      std::optional<SlidingPlan> taken;
      // The prior positions are tried only while the rung keeps all recall turns and the working
      // window. LastTwo still qualifies when there are at most two turns, and None when there are
      // none.
      if (prior_ != nullptr && used == turns && window == window_) taken = prior_window(cut, used);
      if (!taken) {
        WindowSelection selected = select_context_window_compact(
            cut.request, window, output_target_, kPlanMargin, kKeptUserTurns, used, context_);
        if (!selected) {
          // A rung too small for the protected messages hands over to the next one; another error
          // would not be cured by a different cut, so it ends the search.
          if (selected.error().kind == Kind::ProtectedContextTooLarge) continue;
          return failure(selected.error());
        }
        taken = std::move(*selected);
      }
      // Gets all the turns, not just those the rung used, because a turn that was no longer asked
      // for may still have stayed in the window.
      return finish(std::move(*taken), turns, cut.indices, condensed.indices);
    }
    // Starts from the client's request, not from a condensed copy. A prior plan that reaches this
    // point is no batch recovery, so none is passed.
    PlanResult batches = archive_tool_batches_with_retry(request_, token_budget_, output_target_,
                                                         nullptr, false, context_);
    if (failed_with(batches, Kind::ProtectedContextTooLarge)) return std::nullopt;
    return answer(std::move(batches));
  }

  // The selection that archives the prior plan's positions first, when it archives as many
  // messages as the prior plan did and keeps at least 24576 input tokens.
  std::optional<SlidingPlan> prior_window(const ShortenedRequest& cut, const Turns& used) {
    WindowSelection selected =
        select_context_window(cut.request, window_, output_target_, kPlanMargin, kKeptUserTurns,
                              used, prior_->archived_indices, context_);
    // An error is not reported from here: the caller then runs the compact selection on the same
    // cut, which reports its own.
    if (!selected || selected->archived.size() != prior_->archived_indices.size() ||
        selected->input_tokens_after < kPriorWindowFloor) {
      return std::nullopt;
    }
    return std::move(*selected);
  }

  SlidingPlan finish(SlidingPlan plan, const Turns& turns, std::span<const std::uint64_t> cut,
                     std::span<const std::uint64_t> condensed) const {
    // The selection saw the cut copy, so its archived messages may be shortened; the archive has
    // to hold them in full.
    restore_archived_originals(plan, originals_);
    std::set<std::uint64_t> archived;
    for (const IndexedMessage& message : plan.archived) archived.insert(message.index);
    // With turns {2, 8} and message 2 archived, the count is 1.
    plan.recalled_turns = static_cast<std::uint64_t>(
        std::ranges::count_if(turns, [&](std::uint64_t at) { return !archived.contains(at); }));
    std::vector<std::uint64_t> offloaded;
    // set_union needs both index lists in ascending order and writes an index found in both once:
    // {3, 5} and {5, 9} give {3, 5, 9}.
    std::ranges::set_union(cut, condensed, std::back_inserter(offloaded));
    plan.offloaded = collect_offloaded_originals(offloaded, plan.archived, originals_);
    return plan;
  }

  const json& request_;
  // A view into request_, so the request must stay alive and unchanged for the whole run.
  std::span<const json> originals_;
  std::uint32_t token_budget_;
  std::uint32_t output_target_;
  std::uint32_t window_;
  bool recall_mode_;
  const PriorPlan* prior_;
  ExactCountContext& context_;
};

}  // namespace

std::uint32_t working_window(std::uint32_t token_budget, std::uint32_t output_target) {
  // An output target of 8192 gives 50176, which leaves 40960 for input after the output and the
  // margin of 1024. A budget of 32768 is below that sum and is returned as it is.
  return std::min(token_budget, add_tokens(output_target, kWorkingRoom));
}

CompactWindow plan_compact_window(const json& request, std::uint32_t token_budget,
                                  std::uint32_t output_target, bool recall_mode,
                                  const PriorPlan* prior, ExactCountContext& context) {
  return CompactWindowPlanner(request, token_budget, output_target, recall_mode, prior, context)
      .run();
}

}  // namespace vellumo::context
