/*
 * Shrinks a conversation by walking a ladder of passes, each building at most one candidate
 * request, until one leaves the full output target. run_pass condenses the request, selects ranges
 * on the client's own messages, lets rewrite_request put records in their place and hands the
 * result to admit, which validates, counts and grants output. A Candidate has three outcomes: an
 * error ends the whole call, an empty optional moves on to the next pass, and a plan is weighed
 * against the output target. The passes share one Call, which borrows the request and the turn
 * bounds.
 */
#include "context/compaction/turn_compaction.h"

#include <algorithm>
#include <optional>
#include <span>
#include <variant>

#include "agents/message_text.h"
#include "context/archive/archived_range.h"
#include "context/compaction/turn_compaction_selection.h"
#include "context/counting/output_grant.h"
#include "context/counting/plan_exact_tokens.h"
#include "context/counting/token_budget.h"
#include "context/excerpts/condensed_copy.h"
#include "context/excerpts/historical_record_texts.h"
#include "context/excerpts/working_notes.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Messages = std::span<const json>;
using Kind = ContextBudgetError::Kind;
using Candidate = std::expected<std::optional<SlidingPlan>, ContextBudgetError>;

constexpr std::uint64_t kOffloadWindow = 32;
constexpr std::size_t kGroupCap = 32;
constexpr std::uint8_t kCappedLevels = 3;
constexpr std::uint32_t kExactReuseSlack = 4096;
constexpr std::uint64_t kReminderThreshold = 16;
// The soft input target plus the margin: what an extension pass may use besides its output.
constexpr std::uint32_t kExtensionRoom = kSoftInputTarget + kPlanMargin;

// An empty "tool_calls" array counts as no calls, so such a message is treated as a plain answer.
bool has_tool_calls(const json& message) {
  const auto calls = message.is_object() ? message.find("tool_calls") : message.end();
  return calls != message.end() && calls->is_array() && !calls->empty();
}

// Whether some archived index of the prior plan points at an assistant answer without calls.
bool prior_archived_plain_assistant(const PriorPlan& prior, Messages messages) {
  return std::ranges::any_of(prior.archived_indices, [&](std::uint64_t at) {
    return at < messages.size() && agents::has_role(messages[at], "assistant") &&
           !has_tool_calls(messages[at]);
  });
}

CompactionPass plain_pass(std::uint8_t level) { return {false, true, false, level, false}; }

// One call's fixed inputs.
struct Call {
  // A view into the caller's request, not a copy, so the request must outlive the Call. Its
  // indices are the ones used by ranges, prior plans and offload lists.
  Messages client;
  std::uint32_t budget;
  std::uint32_t reserve;
  const PriorPlan* prior;
  const TurnBounds& bounds;
  std::uint32_t before;
  ExactCountContext& context;
};

std::vector<std::uint64_t> recent_indices(const std::vector<std::uint64_t>& indices,
                                          std::uint64_t count) {
  // With 50 messages only indices 18 to 49 pass; with 32 or fewer the window starts at 0, which
  // also keeps the unsigned subtraction from wrapping.
  const std::uint64_t from = count > kOffloadWindow ? count - kOffloadWindow : 0;
  std::vector<std::uint64_t> recent;
  std::ranges::copy_if(indices, std::back_inserter(recent),
                       [&](std::uint64_t at) { return at >= from && at < count; });
  return recent;
}

struct OffloadLists {
  std::vector<std::uint64_t> kept_reasoning;
  std::vector<std::uint64_t> moderate_excerpts;
  bool empty() const { return kept_reasoning.empty() && moderate_excerpts.empty(); }
};

OffloadLists offload_lists(const CompactionPass& pass, const Call& call) {
  // The prior lists hold only while the last user message is still at the index they were made
  // for. Once a newer user message arrives they are dropped, which makes run_pass skip the
  // extension pass, while the exact-reuse pass goes on without them.
  if (!pass.reuse_offload_lists || call.prior == nullptr || !call.prior->tail_layout ||
      call.prior->tail_layout->last_user_index != call.bounds.last_user) {
    return {};
  }
  const TailLayout& layout = *call.prior->tail_layout;
  return {recent_indices(layout.kept_reasoning, call.client.size()),
          recent_indices(layout.moderate_excerpts, call.client.size())};
}

std::vector<std::uint64_t> range_indices(std::span<const ArchivedRange> ranges) {
  std::vector<std::uint64_t> indices;
  for (const ArchivedRange& range : ranges) {
    for (std::uint64_t at = range.start; at < range.end; ++at) indices.push_back(at);
  }
  return indices;
}

// Whether the pass's selection archives what the prior plan asks of it.
bool matches_prior(const CompactionPass& pass, const std::vector<std::uint64_t>& selected,
                   const PriorPlan* prior) {
  // The prior plan is dereferenced without a test: run_pass has already stopped an exact pass
  // without a prior, and an extension pass needs non-empty lists, which only a prior can supply.
  // For prior indices 2, 3, 4 an extension accepts 2, 3, 4, 7, 8 but not 2, 3, 7, and exact reuse
  // accepts neither.
  if (pass.exact_reuse) return selected == prior->archived_indices;
  if (!pass.extend_prior) return true;
  return selected.size() >= prior->archived_indices.size() &&
         std::equal(prior->archived_indices.begin(), prior->archived_indices.end(),
                    selected.begin());
}

// Runs of adjacent ranges, closed early at a prior run end (extending passes) or at 32 ranges
// (levels 0 to 3).
std::vector<std::span<const ArchivedRange>> group_ranges(std::span<const ArchivedRange> ranges,
                                                         const CompactionPass& pass,
                                                         const PriorPlan* prior) {
  const auto closes = [&](std::span<const ArchivedRange> group) {
    if (pass.level <= kCappedLevels && group.size() >= kGroupCap) return true;
    // Closing at the old run ends keeps the groups of an extended plan aligned with the earlier
    // ones instead of merging them with newly selected neighbours. The binary search needs
    // archived_run_ends in ascending order.
    return pass.extend_prior && prior != nullptr && prior->tail_layout &&
           std::ranges::binary_search(prior->tail_layout->archived_run_ends, group.back().end);
  };
  std::vector<std::span<const ArchivedRange>> groups;
  std::size_t first = 0;
  // The group under test is [first, at), so it is never empty, and the end test comes first so
  // that ranges[at] is not read past the end. Ranges 2-4, 4-6 and 8-10 give two groups: at 2 the
  // gap between 6 and 8 closes the first, at 3 the end closes the second.
  for (std::size_t at = 1; at <= ranges.size(); ++at) {
    const auto group = ranges.subspan(first, at - first);
    if (at == ranges.size() || ranges[at].start != ranges[at - 1].end || closes(group)) {
      groups.push_back(group);
      first = at;
    }
  }
  return groups;
}

// The processed request with every group replaced by its record (and the working notes after
// the last one); fills `archived` with the client messages of the groups.
json rewrite_request(const Call& call, const json& processed, std::span<const ArchivedRange> ranges,
                     const CompactionPass& pass, std::vector<IndexedMessage>& archived) {
  const auto groups = group_ranges(ranges, pass, call.prior);
  const auto notes = build_working_notes(call.client, ranges);
  const Messages processed_messages = request_messages(processed);
  json messages = json::array();
  std::size_t next = 0;
  // The index runs over client positions and also reads the processed messages, so condensing must
  // keep one message per client message. Both branches advance it: the first by one, the second to
  // the end of its group.
  for (std::uint64_t at = 0; at < call.client.size();) {
    if (next == groups.size() || at != groups[next].front().start) {
      messages.push_back(processed_messages[at++]);
      continue;
    }
    const auto group = groups[next++];
    messages.push_back(record_message(record_group_text({group}, pass.level, call.client)));
    // The notes cover all ranges together, so they are added once, right behind the last record.
    if (next == groups.size() && notes) messages.push_back(record_message(*notes));
    // Archived entries take the client's original message, not the condensed one, so the plan
    // carries the full text of what a record replaces.
    for (; at < group.back().end; ++at) archived.push_back({at, call.client[at]});
  }
  return with_messages(processed, std::move(messages));
}

// The most input an exact-reuse candidate may have.
std::uint32_t exact_reuse_ceiling(const Call& call) {
  const std::uint32_t needed = add_tokens(call.reserve, kPlanMargin);
  // The comparison keeps the unsigned subtraction from wrapping; a budget that cannot hold the
  // reserve and margin gives room 0.
  const std::uint32_t room = call.budget > needed ? call.budget - needed : 0;
  // The prior size counts only above the soft target: a prior input of 50000 allows 54096 tokens,
  // one of 30000 allows 40960 + 4096 = 45056.
  const std::uint32_t reuse =
      add_tokens(std::max(call.prior->input_tokens_after, kSoftInputTarget), kExactReuseSlack);
  return std::min(room, reuse);
}

// The candidate's plan when it leaves room for output, with that output as its "max_tokens".
Candidate admit(const Call& call, const CompactionPass& pass, json rewritten,
                std::vector<IndexedMessage> archived, std::span<const std::uint64_t> changed) {
  // Structure is checked before counting, and both failures are errors that end the call. Lack of
  // room is an empty result instead, so that a heavier pass can still be tried.
  if (auto valid = validate_message_structure(rewritten); !valid)
    return std::unexpected(valid.error());
  ExactCount tokens = plan_exact_tokens(call.context, rewritten);
  if (!tokens) return std::unexpected(tokens.error());
  if (pass.exact_reuse && *tokens > exact_reuse_ceiling(call)) return std::nullopt;
  const auto granted =
      output_room(*tokens, call.budget, call.reserve, std::min(call.reserve, kPlanMargin));
  if (!granted) return std::nullopt;
  if (*granted == call.reserve) {
    if (auto set = set_output(rewritten, *granted); !set) return std::unexpected(set.error());
  } else {
    // A reduced grant is counted again with that output in place, and the plan reports this second
    // count. An empty recount drops the candidate.
    const auto recount = count_with_output(rewritten, *granted, call.budget, call.context);
    if (!recount) return std::unexpected(recount.error());
    if (!*recount) return std::nullopt;
    tokens = **recount;
  }
  // Must run before the plan is built, because it reads `archived`, which is moved from below.
  std::vector<IndexedMessage> offloaded =
      collect_offloaded_originals(changed, archived, call.client);
  return SlidingPlan{.archived = std::move(archived),
                     .request = std::move(rewritten),
                     .input_tokens_before = call.before,
                     .input_tokens_after = *tokens,
                     .output_tokens = *granted,
                     .recalled_turns = 0,
                     .offloaded = std::move(offloaded)};
}

bool exact_reuse_runs(const Call& call) {
  // A prior plan made for more messages than the client now sends cannot be repeated by index, so
  // exact reuse is skipped then.
  return call.prior != nullptr && call.prior->batch_recovery &&
         !call.prior->archived_indices.empty() && call.prior->message_count <= call.client.size();
}

// One pass: its candidate, none when the pass is skipped or its candidate fails.
Candidate run_pass(const Call& call, const json& request, const CompactionPass& pass) {
  if (pass.exact_reuse && !exact_reuse_runs(call)) return std::nullopt;
  const OffloadLists lists = offload_lists(pass, call);
  // An extension exists to continue the prior tail's condensing, so without lists it is skipped.
  // Exact reuse is exempt and may run with both lists empty.
  if (pass.extend_prior && !pass.exact_reuse && lists.empty()) return std::nullopt;
  const ShortenedRequest processed =
      condense_request(request, lists.kept_reasoning, lists.moderate_excerpts, kMinimalExcerptLimit,
                       kModerateExcerptLimit);
  // Selection looks at the client's messages rather than the condensed ones, so shortening never
  // changes what is chosen and the indices stay comparable with the prior plan's.
  const auto ranges =
      select_turn_ranges(call.client, call.bounds, pass.level, pass.plain_assistant);
  if (ranges.empty() || !matches_prior(pass, range_indices(ranges), call.prior))
    return std::nullopt;
  std::vector<IndexedMessage> archived;
  json rewritten = rewrite_request(call, processed.request, ranges, pass, archived);
  return admit(call, pass, std::move(rewritten), std::move(archived), processed.indices);
}

bool is_extension(const CompactionPass& pass) { return pass.extend_prior && !pass.exact_reuse; }

PlanResult failure(ContextBudgetError error) {
  return std::unexpected(SlidingPlanError::sliding(error));
}

}  // namespace

bool failed_with(const PlanResult& result, ContextBudgetError::Kind kind) {
  if (result) return false;
  const auto* error = std::get_if<ContextBudgetError>(&result.error().error);
  return error != nullptr && error->kind == kind;
}

bool is_no_room(const PlanResult& result) {
  return failed_with(result, Kind::ProtectedContextTooLarge) ||
         failed_with(result, Kind::SearchLimit);
}

// Without a prior the normal ladder is the exact pass, which run_pass then skips, a level 0 pass
// that leaves lone answers, and plain levels 0 to 3. A prior at evidence level 2 gives the exact
// pass at 2, perhaps an extension at 2, then plain levels 2 and 3; a level above 3 is cut to 3.
std::vector<CompactionPass> compaction_ladder(const PriorPlan* prior, bool aggressive,
                                              std::uint64_t reminders, Messages messages) {
  if (aggressive) {
    const std::vector<std::uint8_t> levels = reminders >= kReminderThreshold
                                                 ? std::vector<std::uint8_t>{5, 6, 7, 4}
                                                 : std::vector<std::uint8_t>{4, 5, 6, 7};
    std::vector<CompactionPass> ladder;
    for (const std::uint8_t level : levels) ladder.push_back(plain_pass(level));
    return ladder;
  }
  const std::uint8_t start = prior != nullptr ? std::min(prior->evidence_level, kCappedLevels) : 0;
  std::vector<CompactionPass> ladder{{true, true, true, start, true}};
  if (prior != nullptr && prior->archived_assistant_text && prior->tail_layout &&
      !prior->tail_layout->archived_run_ends.empty()) {
    // Lone answers are eligible only if the prior plan archived one. Otherwise newly picked
    // answers could land between the old indices and break the prefix that matches_prior demands.
    ladder.push_back({false, prior_archived_plain_assistant(*prior, messages), true, start, true});
  }
  if (start == 0) ladder.push_back({false, false, false, 0, false});
  for (std::uint8_t level = start; level <= kCappedLevels; ++level) {
    ladder.push_back(plain_pass(level));
  }
  return ladder;
}

PlanResult compact_conversation_turns(const json& request, std::uint32_t token_budget,
                                      std::uint32_t output_target, const PriorPlan* prior,
                                      bool aggressive, ExactCountContext& context) {
  if (auto valid = validate_message_structure(request); !valid) return failure(valid.error());
  const ExactCount before = plan_exact_tokens(context, request);
  if (!before) return failure(before.error());
  const Messages client = request_messages(request);
  const auto bounds = turn_bounds(client, aggressive);
  if (!bounds) return failure(bounds.error());
  const Call call{client, token_budget, output_target, prior, *bounds, *before, context};
  std::optional<SlidingPlan> best;
  for (const CompactionPass& pass :
       compaction_ladder(prior, aggressive, bounds->reminders, client)) {
    Candidate candidate = run_pass(call, request, pass);
    // An error from any pass returns at once, even when an earlier pass has already left a usable
    // plan in `best`.
    if (!candidate) return failure(candidate.error());
    if (!*candidate) continue;
    SlidingPlan& plan = **candidate;
    if (plan.output_tokens == output_target) {
      // With the full output granted, the sum reduces to an input of at most 40960 that also fits
      // the budget with its margin. An extension at 41000 is therefore passed over, and it does
      // not become `best` either, so the plain passes get their turn.
      if (!is_extension(pass) ||
          add_tokens(add_tokens(plan.input_tokens_after, plan.output_tokens), kPlanMargin) <=
              std::min(add_tokens(output_target, kExtensionRoom), token_budget)) {
        return std::move(plan);
      }
    } else if (!is_extension(pass) && (!best || plan.output_tokens > best->output_tokens)) {
      best = std::move(plan);
    }
  }
  if (!best) return failure(ContextBudgetError::of(Kind::ProtectedContextTooLarge));
  return std::move(*best);
}

}  // namespace vellumo::context
