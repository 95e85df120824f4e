/*
 * Replaces the oldest completed tool batches of a request with records, a few more each round,
 * until the exact count fits. One Archiver condenses the request once, finds the batches, and then
 * builds and judges rounds that share the condensed messages, their compact texts and the written
 * records. A prior plan sets the starting round, so that a growing conversation can keep the same
 * archived prefix. When even the last round does not fit, the retry function starts over with a
 * second set of limits.
 */
#include "context/compaction/tool_batch_archive.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "agents/message_text.h"
#include "context/compaction/turn_compaction_selection.h"
#include "context/counting/compact_text.h"
#include "context/counting/output_grant.h"
#include "context/counting/plan_exact_tokens.h"
#include "context/counting/token_budget.h"
#include "context/excerpts/condensed_copy.h"
#include "context/selection/message_collectors.h"
#include "context/selection/tool_batches.h"

namespace vellumo::context {

namespace {

using nlohmann::json;
using Messages = std::span<const json>;
using Kind = ContextBudgetError::Kind;
using Step = std::expected<std::optional<SlidingPlan>, ContextBudgetError>;

constexpr std::uint32_t kCappedRoom = 41984;
constexpr std::uint32_t kTolerance = 4096;
constexpr std::uint32_t kPriorSlack = 2048;
constexpr std::size_t kGroupLimit = 32;
constexpr std::size_t kRoundsPerConversation = 16;
constexpr std::uint64_t kTailWindow = 32;

constexpr BatchLimits kFirstLimits{8192, 16384, 8192};
constexpr BatchLimits kSecondLimits{kMinimalExcerptLimit, kModerateExcerptLimit, 1024};

ContextBudgetError error_of(Kind kind) { return ContextBudgetError::of(kind); }

// Input token limits, with target <= tolerance <= hard_limit. The target is what ordinary rounds
// aim for, the tolerance is granted to a replayed tail, and the hard limit is what the whole
// budget leaves beside the output.
struct Budget {
  std::uint32_t target = 0;
  std::uint32_t tolerance = 0;
  std::uint32_t hard_limit = 0;
};

std::expected<Budget, ContextBudgetError> budget_numbers(std::uint32_t token_budget,
                                                         std::uint32_t output_target) {
  // This check and the one on the margin keep the unsigned subtractions below from wrapping
  // around.
  if (output_target > token_budget) return std::unexpected(error_of(Kind::InvalidBudget));
  const std::uint32_t room = token_budget - output_target;
  const std::uint32_t capped = std::min(room, kCappedRoom);
  if (capped < kPlanMargin) return std::unexpected(error_of(Kind::InvalidBudget));
  const std::uint32_t hard_limit = room - kPlanMargin;
  const std::uint32_t target = capped - kPlanMargin;
  // With budget 200000 and output 8192 the room is 191808, so the target is 40960, the tolerance
  // 45056 and the hard limit 190784. With budget 50000 the room is 41808 and all three are 40784.
  return Budget{target, std::min(add_tokens(target, kTolerance), hard_limit), hard_limit};
}

// The number of leading batches whose ranges are exactly the prior plan's archived indices.
std::optional<std::size_t> prior_batches_prefix(std::span<const ToolBatch> batches,
                                                const PriorPlan& prior) {
  const auto& indices = prior.archived_indices;
  std::size_t at = 0;
  for (std::size_t n = 0; n < batches.size(); ++n) {
    for (std::uint64_t index = batches[n].start; index < batches[n].end; ++index, ++at) {
      // Batches [4,7) and [9,11) match indices {4, 5, 6} as 1 and {4, 5, 6, 9, 10} as 2. Indices
      // {4, 5} end inside a batch and {4, 5, 6, 8} differ, so both give none and the prior plan
      // sets no starting round.
      if (at == indices.size() || indices[at] != index) return std::nullopt;
    }
    if (at == indices.size()) return n + 1;
  }
  return std::nullopt;
}

// The condensation of the prior plan's recent tail, when it changes the condensed copy.
std::optional<ShortenedRequest> replay_prior_tail_layout(const json& request, const json& condensed,
                                                         const TailLayout& layout,
                                                         std::uint64_t last_user,
                                                         std::uint64_t protected_from,
                                                         const BatchLimits& limits) {
  const std::uint64_t count = request_messages(request).size();
  // With 100 messages and protection from 60 the tail starts at 68; with protection from 80 it
  // starts at 80. The comparison with the window size keeps short requests from wrapping below
  // zero.
  const std::uint64_t tail =
      std::max(count > kTailWindow ? count - kTailWindow : 0, protected_from);
  const auto in_tail = [&](const std::vector<std::uint64_t>& indices) {
    std::vector<std::uint64_t> kept;
    std::ranges::copy_if(indices, std::back_inserter(kept), [&](std::uint64_t at) {
      // The positions come from an earlier request, so they are checked against this one before
      // they are used as indices.
      return at >= tail && at > last_user && at < count;
    });
    return kept;
  };
  const auto kept_reasoning = in_tail(layout.kept_reasoning);
  const auto moderate = in_tail(layout.moderate_excerpts);
  if (kept_reasoning.empty() && moderate.empty()) return std::nullopt;
  ShortenedRequest replay = condense_request(request, kept_reasoning, moderate, limits.result_limit,
                                             limits.current_result_limit);
  // An identical copy would only repeat the ordinary round at the price of another count.
  if (replay.request.at("messages") == condensed.at("messages")) return std::nullopt;
  return replay;
}

// One round's message list: the first `k` batches replaced by their records.
struct Round {
  json messages = json::array();
  // Points into condensed_texts_ and group_records_. The first is filled before any round is
  // built, and inserting into a std::map moves no element, so the pointers last as long as the
  // Archiver.
  std::vector<const std::string*> texts;  // the compact text of each of `messages`
  // Records shift the positions: when messages 2 to 7 become one record at position 2, message 8
  // is kept as (8, 3).
  std::vector<std::pair<std::uint64_t, std::size_t>> kept;  // original index, position
  std::vector<std::uint64_t> archived;                      // original indices, ascending
};

struct GroupRecord {
  json record;
  std::string text;  // its compact text
};

class Archiver {
 public:
  Archiver(const json& request, std::uint32_t token_budget, std::uint32_t output_target,
           bool archive_all, const BatchLimits& limits, ExactCountContext& context)
      : request_(request),
        originals_(request_messages(request)),
        token_budget_(token_budget),
        output_target_(output_target),
        archive_all_(archive_all),
        limits_(limits),
        context_(context) {}

  PlanResult run(const PriorPlan* prior) {
    auto answer = plan(prior);
    if (!answer) return std::unexpected(SlidingPlanError::sliding(answer.error()));
    return std::move(*answer);
  }

 private:
  std::expected<SlidingPlan, ContextBudgetError> plan(const PriorPlan* prior) {
    if (auto valid = validate_message_structure(request_); !valid)
      return std::unexpected(valid.error());
    const ExactCount before = plan_exact_tokens(context_, request_);
    if (!before) return std::unexpected(before.error());
    before_ = *before;
    const auto users = collect_user_message_indices(originals_);
    // last_user below reads the back of this list, so a request without user messages has to leave
    // here.
    if (originals_.empty() || users.empty())
      return std::unexpected(error_of(Kind::UnsupportedMessage));
    const std::uint64_t last_user = users.back();
    const auto references = collect_recall_references(
        agents::string_member(originals_[last_user], "content").value_or(""));
    if (!references) return std::unexpected(error_of(Kind::UnsupportedMessage));
    const std::uint64_t protected_at = protected_from(originals_);
    // Condensation keeps the number and order of messages, which lets build_round use one index
    // for the originals, the condensed copy and the texts.
    condensed_ =
        condense_request(request_, {}, {}, limits_.result_limit, limits_.current_result_limit);
    // Written once here, so that the rounds only gather pointers instead of serializing every
    // message again.
    for (const json& message : request_messages(condensed_.request))
      append_compact(message, condensed_texts_.emplace_back());
    batches_ = find_completed_tool_batches(originals_, protected_at, *references);
    // Having nothing to archive is reported like a request that cannot be made to fit, the one
    // error that callers answer with another strategy.
    if (batches_.empty()) return std::unexpected(error_of(Kind::ProtectedContextTooLarge));
    const auto budget = budget_numbers(token_budget_, output_target_);
    if (!budget) return std::unexpected(budget.error());
    budget_ = *budget;
    if (prior != nullptr) stable_ = prior_batches_prefix(batches_, *prior);
    // stable_ is set only with a prior plan, so prior is not null here. The old tail layout is
    // used only while the last user message sits at the same index.
    if (stable_ && prior->tail_layout && prior->tail_layout->last_user_index == last_user) {
      replay_ = replay_prior_tail_layout(request_, condensed_.request, *prior->tail_layout,
                                         last_user, protected_at, limits_);
    }
    // Rounded up, so a search from the start needs at most 16 rounds and the step is never 0: 5
    // batches give 1, and 40 give 3.
    const std::size_t step =
        (batches_.size() + kRoundsPerConversation - 1) / kRoundsPerConversation;
    // archive_all makes do with a single round over all batches. Otherwise the search begins at
    // the prior plan's prefix, or at one step without it: a prefix of 7 with step 3 tries 7, 10,
    // 13.
    std::size_t size = archive_all_ ? batches_.size() : stable_.value_or(step);
    while (true) {
      // The last round is clamped to the number of batches: with 40 batches and step 3 it follows
      // 39 with 40, not 42.
      const std::size_t k = std::min(size, batches_.size());
      Round round = build_round(k);
      const bool prior_round = stable_ && k == *stable_;
      if (prior_round && !archive_all_ && replay_) {
        // Has to come before decide, which moves the round's messages away; recover works on a
        // copy, so the round is still whole when it yields nothing.
        Step recovered = recover(round);
        if (!recovered) return std::unexpected(recovered.error());
        if (*recovered) return std::move(**recovered);
      }
      Step decided = decide(round, k, prior_round ? prior : nullptr);
      if (!decided) return std::unexpected(decided.error());
      if (*decided) return std::move(**decided);
      // With all batches archived and still no plan, a larger size would only build the same round
      // again; this also ends the loop.
      if (k == batches_.size()) return std::unexpected(error_of(Kind::ProtectedContextTooLarge));
      size += step;
    }
  }

  // The record of the batches from `first` with its text; a group archived again in a later
  // round is written once. batch_group_record fails only for a record without previews: none
  // here.
  const GroupRecord& group_record(std::size_t first, std::span<const ToolBatch> group) {
    // The first batch and the group size name a group fully, because groups are runs of
    // neighbouring batches in a list that no longer changes.
    const auto key = std::make_pair(first, group.size());
    auto cached = group_records_.find(key);
    if (cached == group_records_.end()) {
      GroupRecord record{.record = batch_group_record(group, originals_).value(), .text = {}};
      append_compact(record.record, record.text);
      cached = group_records_.emplace(key, std::move(record)).first;
    }
    return cached->second;
  }

  Round build_round(std::size_t k) {
    Round round;
    const Messages condensed = request_messages(condensed_.request);
    std::size_t taken = 0;
    for (std::uint64_t at = 0; at < originals_.size();) {
      // The test for taken == k comes first, since batches_[taken] would be past the end once all
      // batches are used.
      if (taken == k || at != batches_[taken].start) {
        round.kept.emplace_back(at, round.messages.size());
        round.texts.push_back(&condensed_texts_[at]);
        round.messages.push_back(condensed[at++]);
        continue;
      }
      const std::size_t first = taken++;
      // Only batches that touch are joined, since one record must stand for an unbroken run of
      // messages. Forty touching batches make groups of 32 and 8, or a single group of 40 with
      // archive_all.
      while (taken < k && (archive_all_ || taken - first < kGroupLimit) &&
             batches_[taken].start == batches_[taken - 1].end) {
        ++taken;
      }
      const auto group = std::span(batches_).subspan(first, taken - first);
      const GroupRecord& record = group_record(first, group);
      round.texts.push_back(&record.text);
      round.messages.push_back(record.record);
      // Lists the replaced messages and moves past them in one go. Batches [2,5), [5,8) and
      // [10,12) leave messages 0, 1, a record, 8, 9, a record, with 2 to 7 and 10 to 11 archived.
      for (; at < group.back().end; ++at) round.archived.push_back(at);
    }
    return round;
  }

  json candidate(json messages) const {
    return with_messages(condensed_.request, std::move(messages));
  }

  // Takes indices only and fetches the messages from the originals, so the archive holds the
  // client's text and not the condensed copy.
  SlidingPlan plan_of(const Round& round, json request, std::uint32_t tokens, std::uint32_t output,
                      std::span<const std::uint64_t> offloaded) const {
    std::vector<IndexedMessage> archived = collect_indexed_originals(round.archived, originals_);
    std::vector<IndexedMessage> shortened =
        collect_offloaded_originals(offloaded, archived, originals_);
    return {.archived = std::move(archived),
            .request = std::move(request),
            .input_tokens_before = before_,
            .input_tokens_after = tokens,
            .output_tokens = output,
            .recalled_turns = 0,
            .offloaded = std::move(shortened)};
  }

  // For requests whose messages differ from the round's, such as a replayed tail, where the
  // round's texts would describe the wrong content.
  ExactCount count(const json& request) {
    if (auto valid = validate_message_structure(request); !valid)
      return std::unexpected(valid.error());
    return plan_exact_tokens(context_, request);
  }

  // count of a round's candidate, its body put together from the round's texts.
  ExactCount count(const json& request, const Round& round) {
    // The texts must match the request's messages one for one, so this fits only a candidate made
    // from the round's unchanged messages.
    if (auto valid = validate_message_structure(request); !valid)
      return std::unexpected(valid.error());
    return plan_exact_tokens(context_, request, round.texts);
  }

  // The candidate with its output trimmed to what `tokens` leave, at least `floor`.
  Step trimmed(const Round& round, json request, std::uint32_t tokens, std::uint32_t floor,
               std::span<const std::uint64_t> offloaded) {
    const auto granted = output_room(tokens, token_budget_, output_target_, floor);
    if (!granted) return std::nullopt;
    // Counted again with the granted output, and the plan reports this second count instead of
    // `tokens`.
    const auto counted = count_with_output(request, *granted, token_budget_, context_);
    if (!counted) return std::unexpected(counted.error());
    if (!*counted) return std::nullopt;
    return plan_of(round, std::move(request), **counted, *granted, offloaded);
  }

  // Over the hard limit with a reserve above the minimum: the output trimmed to the minimum.
  Step trimmed_past_hard_limit(const Round& round, json request, std::uint32_t tokens,
                               std::span<const std::uint64_t> offloaded) {
    // A round between its limit and the hard limit gets none here, so the search archives more
    // batches rather than cut the output.
    if (output_target_ <= limits_.min_output_tokens || tokens <= budget_.hard_limit)
      return std::nullopt;
    return trimmed(round, std::move(request), tokens, limits_.min_output_tokens, offloaded);
  }

  // The round with the prior plan's tail condensed as before.
  Step recover(const Round& round) {
    json messages = round.messages;
    const Messages replayed = request_messages(replay_->request);
    // Only kept messages are swapped for their replayed form; the records stay where they are.
    for (const auto& [index, position] : round.kept) messages[position] = replayed[index];
    // All replayed changes fell on archived messages, so this would equal the round that decide
    // judges next.
    if (messages == round.messages) return std::nullopt;
    json request = candidate(std::move(messages));
    const ExactCount tokens = count(request);
    if (!tokens) return std::unexpected(tokens.error());
    // Allows up to 4096 tokens above the target, within the hard limit, so that the prior layout
    // survives some growth.
    if (*tokens <= budget_.tolerance)
      return plan_of(round, std::move(request), *tokens, output_target_, replay_->indices);
    return trimmed_past_hard_limit(round, std::move(request), *tokens, replay_->indices);
  }

  // Takes the round's messages over.
  Step decide(Round& round, std::size_t k, const PriorPlan* prior) {
    json request = candidate(std::move(round.messages));
    const ExactCount tokens = count(request, round);
    if (!tokens) return std::unexpected(tokens.error());
    std::uint32_t limit = budget_.target;
    if (prior != nullptr) {
      // Lets the prior plan's round grow by 2048 tokens before more batches are archived. With
      // target 40960 and a prior count of 42000 the limit is 44048, or the hard limit when that is
      // lower.
      limit = std::min(std::max(limit, add_tokens(prior->input_tokens_after, kPriorSlack)),
                       budget_.hard_limit);
    }
    const bool all = k == batches_.size();
    const auto& offloaded = condensed_.indices;
    // The last round has nothing left to archive, so it may go over the target as long as the full
    // output still fits.
    if (*tokens <= limit || (all && *tokens <= budget_.hard_limit))
      return plan_of(round, std::move(request), *tokens, output_target_, offloaded);
    if (!archive_all_)
      return trimmed_past_hard_limit(round, std::move(request), *tokens, offloaded);
    // archive_all has just this one round, and its count is over the hard limit here, so a smaller
    // output is the last resort. The min keeps the floor from exceeding the output that was asked
    // for.
    Step step = trimmed(round, std::move(request), *tokens,
                        std::min(limits_.min_output_tokens, output_target_), offloaded);
    // None would send the caller on to another round, and there is none, so it becomes the error
    // that the retry looks for.
    if (step && !*step) return std::unexpected(error_of(Kind::ProtectedContextTooLarge));
    return step;
  }

  const json& request_;
  Messages originals_;
  std::uint32_t token_budget_;
  std::uint32_t output_target_;
  bool archive_all_;
  BatchLimits limits_;
  ExactCountContext& context_;
  std::uint32_t before_ = 0;
  ShortenedRequest condensed_;
  std::vector<std::string> condensed_texts_;  // compact texts of `condensed_`'s messages
  std::vector<ToolBatch> batches_;
  Budget budget_;
  // The number of leading batches the prior plan archived; none without a prior plan or when its
  // indices do not end on a batch boundary.
  std::optional<std::size_t> stable_;
  std::optional<ShortenedRequest> replay_;
  std::map<std::pair<std::size_t, std::size_t>, GroupRecord> group_records_;  // by first, size
};

}  // namespace

PlanResult archive_completed_tool_batches(const json& request, std::uint32_t token_budget,
                                          std::uint32_t output_target, const PriorPlan* prior,
                                          bool archive_all, const BatchLimits& limits,
                                          ExactCountContext& context) {
  return Archiver(request, token_budget, output_target, archive_all, limits, context).run(prior);
}

PlanResult archive_tool_batches_with_retry(const json& request, std::uint32_t token_budget,
                                           std::uint32_t output_target, const PriorPlan* prior,
                                           bool archive_all, ExactCountContext& context) {
  PlanResult first = archive_completed_tool_batches(request, token_budget, output_target, prior,
                                                    archive_all, kFirstLimits, context);
  // Only a request that did not fit is tried again; a plan or another error is returned as it is.
  // The second attempt condenses the request anew and shares nothing with the first but the
  // counting context.
  if (!failed_with(first, Kind::ProtectedContextTooLarge)) return first;
  return archive_completed_tool_batches(request, token_budget, output_target, prior, archive_all,
                                        kSecondLimits, context);
}

}  // namespace vellumo::context
