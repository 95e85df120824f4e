/*
 * Fits one chat request into its token budget and stores what was taken out. The strategies
 * produce a plan, matching turns from disk go into its last user message, a reasoning budget may
 * follow, and then the archive, the disk recall and the prior plan are written. The steps edit one
 * shared plan and count its request again after a change they keep, so the token numbers follow
 * the request. One counting context serves the whole run, and an error in a step ends it with a
 * text.
 */
#include "context/planner/sliding_planner.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <utility>

#include "agents/message_text.h"
#include "chat/rewriting/output_reserve.h"
#include "chat/rewriting/reasoning_budget.h"
#include "context/archive/scoped_archive.h"
#include "context/compaction/batch_recovery.h"
#include "context/counting/image_parts.h"
#include "context/counting/native_counter.h"
#include "context/counting/plan_exact_tokens.h"
#include "context/counting/token_budget.h"
#include "context/planner/sliding_strategies.h"
#include "context/recall/disk_recall_commit.h"
#include "context/recall/disk_recall_search.h"
#include "context/recall/recall_references.h"
#include "context/selection/message_collectors.h"

namespace vellumo::context {

using nlohmann::json;

namespace {

// Tokens left free beside input and output in the budget checks. In fit_evidence it is also the
// smallest output that a larger reserve may shrink to.
constexpr std::uint32_t kPlanMargin = 1024;
// Evidence that would lift a harness request above this many input tokens (or above its plan)
// is deferred behind a notice.
constexpr std::uint32_t kHarnessEvidenceTokens = 40960;
// Ends with a heading because the user's own text is appended directly behind it.
constexpr std::string_view kDeferredEvidenceNotice =
    "[Historical archive contains matching evidence that exceeds the current working budget. "
    "Evidence not included; use targeted read-only retrieval if needed. Do not replay a "
    "mutating operation.]\n\n[Current user request]\n";

std::unexpected<std::string> reject(std::string text) { return std::unexpected(std::move(text)); }

std::unexpected<std::string> reject_count(std::string_view prefix,
                                          const ContextBudgetError& error) {
  return reject(fmt::format("{}: {}", prefix, debug_form(error)));
}

std::string truth(bool value) { return value ? "true" : "false"; }

std::string optional_text(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

std::string optional_text(const std::optional<SmallestExact>& value) {
  return value ? fmt::format("Some(({}, {}, {}))", value->tokens, value->messages, value->images)
               : "None";
}

// Searches through the const function, then turns the offset of the match into an index to reach
// the writable element. The pointer refers into `request` and is lost once the message array grows
// or is replaced.
json* last_user_in(json& request) {
  json::array_t* messages = mutable_request_messages(request);
  if (!messages) {
    return nullptr;
  }
  const json* found = last_user_message(*messages);
  return found ? &(*messages)[static_cast<std::size_t>(found - messages->data())] : nullptr;
}

std::uint64_t elapsed_ms(const ExactCountContext& context) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        context.clock->monotonic_now() - context.started)
                                        .count());
}

// The context made here lives for the whole run and gathers the call, retry and memo numbers that
// fill_outcome and rejection_text report.
ExactCountContext start_context(const SlidingJob& job) {
  auto counter = std::make_shared<EngineNativeCounter>(job.runtime, job.client, job.count_url);
  ExactCountContext context = ExactCountContext::start(std::move(counter), job.recall_planning);
  context.cancel = job.cancel;
  context.managed_tokenizer = job.managed_tokenizer;
  context.has_images = job.has_images;
  context.coding_scope = job.coding_scope;
  return context;
}

std::string rejection_text(const SlidingJob& job, const SlidingPlanError& error,
                           const ExactCountContext& context) {
  return fmt::format(
      "Sliding rejected: {}; messages={}, active_images={}, context={}, requested_output={}, "
      "coding_scope={}, stateless={}, managed_tokenizer={}, first_exact_tokens={}, "
      "smallest_exact_tokens_messages_images={}, tokenizer_calls={}, elapsed_ms={}",
      debug_form(error), request_messages(job.request).size(), count_request_images(job.request),
      job.token_budget, job.output_target, truth(job.coding_scope), truth(job.stateless),
      truth(job.managed_tokenizer.has_value()), optional_text(context.first_exact_tokens),
      optional_text(context.smallest_exact), context.tokenizer_calls, elapsed_ms(context));
}

// The recall reference rules of disk recall: the lenient collector with a coding scope, the
// strict one otherwise.
RecallReferenceRules recall_rules(bool coding_scope) {
  // The lambdas are used after this function has returned, so the flag is captured by value.
  return RecallReferenceRules{
      [coding_scope](std::string_view text) -> Result<std::vector<std::string>> {
        auto set =
            coding_scope ? collect_recall_references(text) : collect_recall_references_strict(text);
        if (!set) {
          return std::unexpected(std::move(set.error()));
        }
        return std::vector<std::string>(set->begin(), set->end());
      },
      [](const json& messages, const std::vector<std::string>& references) {
        const RecallReferenceSet set(references.begin(), references.end());
        return messages.is_array() &&
               mentions_recall_reference(messages.get_ref<const json::array_t&>(), set);
      }};
}

// The evidence did not fit a harness request: the last user message keeps its text, behind the
// deferral notice when that text is a string and the notice fits.
Result<void> defer_evidence(const SlidingJob& job, SlidingPlan& plan, json& user, json held,
                            ExactCountContext& context) {
  // The plan's count is still the one without evidence. A plan of 30000 tokens gives a ceiling of
  // 40960; one of 60000 gives 60000, so a notice that adds even one token is dropped again.
  const std::uint32_t ceiling = std::max(plan.input_tokens_after, kHarnessEvidenceTokens);
  user["content"] = held;
  // Content made of parts cannot take the notice as a prefix. With the former content back in
  // place, the plan keeps its earlier count.
  if (!held.is_string()) {
    return {};
  }
  user["content"] = std::string(kDeferredEvidenceNotice) + held.get<std::string>();
  const ExactCount noticed = plan_exact_tokens(context, plan.request);
  if (!noticed) {
    return reject_count("Recall notice tokenizer", noticed.error());
  }
  // The notice is optional: when it does not fit, the user's text goes back alone, the old count
  // stays and the call still succeeds.
  if (*noticed > ceiling ||
      !fits_budget(*noticed, plan.output_tokens, kPlanMargin, job.token_budget)) {
    user["content"] = std::move(held);
  } else {
    plan.input_tokens_after = *noticed;
  }
  return {};
}

// The evidence goes in with the output reserve shrunk to the room left.
Result<void> fit_evidence(const SlidingJob& job, SlidingPlan& plan, std::uint32_t tokens,
                          ExactCountContext& context) {
  const auto unsafe = [](chat::OutputLimitError error) {
    return reject(fmt::format("Recalled evidence cannot fit safely: {}",
                              chat::output_limit_error_name(error)));
  };
  if (plan.output_tokens == 0) {
    return unsafe(chat::OutputLimitError::InvalidLimit);
  }
  // The comparison comes first because the subtraction is unsigned and would wrap when the input
  // alone exceeds the budget.
  const std::uint32_t room = job.token_budget < tokens ? 0 : job.token_budget - tokens;
  // Beside the margin there must be room for 1024 output tokens, or for the whole reserve if that
  // is smaller. With a budget of 100000, an input of 90000 and a reserve of 16000, the room is
  // 10000 and the output becomes 8976. An input of 98500 leaves 1500, or 476 after the margin, and
  // is refused.
  if (job.token_budget < tokens || room < kPlanMargin ||
      room - kPlanMargin < std::min(plan.output_tokens, kPlanMargin)) {
    return unsafe(chat::OutputLimitError::NoRoom);
  }
  const std::uint32_t out = std::min(plan.output_tokens, room - kPlanMargin);
  if (!chat::set_max_tokens(plan.request, out)) {
    return reject("Recall budget: InvalidLimit");
  }
  // The new "max_tokens" is part of the request, so the request is counted again and tested with
  // the reduced output.
  const ExactCount final_count = plan_exact_tokens(context, plan.request);
  if (!final_count) {
    return reject_count("Recall final tokenizer", final_count.error());
  }
  plan.input_tokens_after = *final_count;
  plan.output_tokens = out;
  if (!fits_budget(*final_count, out, kPlanMargin, job.token_budget)) {
    return reject("Recalled evidence exceeds context budget");
  }
  return {};
}

// Restores the conversation's matching disk recall turns into the plan's last user message.
Result<void> restore_disk_evidence(SlidingJob& job, SlidingPlan& plan, SlidingOutcome& outcome,
                                   ExactCountContext& context) {
  // Needs `job.scope` to be set, which the caller checks. The search works on `job.request` and
  // leaves the evidence in its last user message, from where it is copied into the plan below.
  // When nothing matches, the plan stays untouched.
  const auto found = search_disk_recall(job.disk_recall_dir, *job.scope, job.request,
                                        recall_rules(job.coding_scope));
  if (!found) {
    return reject(found.error());
  }
  if (*found == 0) {
    return {};
  }
  const json* recalled = last_user_in(job.request);
  if (!recalled || !recalled->contains("content")) {
    return reject("Missing recalled user message");
  }
  json* user = last_user_in(plan.request);
  if (!user) {
    return reject("Missing protected user message");
  }
  // Kept before the overwrite, because defer_evidence has to put it back.
  json held = user->contains("content") ? (*user)["content"] : json();
  (*user)["content"] = (*recalled)["content"];
  const ExactCount tokens = plan_exact_tokens(context, plan.request);
  if (!tokens) {
    return reject_count("Recall tokenizer", tokens.error());
  }
  // A harness request gives up the evidence and keeps its output reserve; the other requests keep
  // the evidence and shrink the reserve in fit_evidence. A harness plan of 30000 tokens that would
  // grow to 45000 is deferred even when the budget has room.
  if (job.harness_recall &&
      (*tokens > std::max(plan.input_tokens_after, kHarnessEvidenceTokens) ||
       !fits_budget(*tokens, plan.output_tokens, kPlanMargin, job.token_budget))) {
    outcome.disk_recall_deferred = *found;
    return defer_evidence(job, plan, *user, std::move(held), context);
  }
  outcome.disk_recalled_turns = *found;
  return fit_evidence(job, plan, *tokens, context);
}

// The reasoning budget of a coding tool turn, outside the managed engine.
Result<void> fit_reasoning_budget(const SlidingJob& job, SlidingPlan& plan, SlidingOutcome& outcome,
                                  ExactCountContext& context) {
  if (job.managed_tokenizer) {
    return {};
  }
  const auto budget = chat::apply_reasoning_budget(plan.request, plan.output_tokens,
                                                   job.coding_scope, job.low_thinking_cap);
  if (!budget) {
    return {};
  }
  // Applying the budget can change the request, so it is counted again; the cap is reported only
  // once that count fits.
  const ExactCount tokens = plan_exact_tokens(context, plan.request);
  if (!tokens) {
    return reject_count("Coding budget tokenizer", tokens.error());
  }
  plan.input_tokens_after = *tokens;
  if (!fits_budget(*tokens, plan.output_tokens, kPlanMargin, job.token_budget)) {
    return reject("Coding output reserve exceeds context budget");
  }
  outcome.thinking_cap = *budget;
  return {};
}

// The scoped archive, the disk recall commit and the prior plan, in this order.
Result<void> store_plan(const SlidingJob& job, const SlidingPlan& plan,
                        const std::optional<json>& original, SlidingOutcome& outcome) {
  // Images alone are reason enough for an archive, even when no message was removed or shortened.
  // A failed write returns before disk recall and the prior plan are touched, so neither refers to
  // turns that the archive lacks.
  if (!plan.archived.empty() || !plan.offloaded.empty() || job.body_has_images || job.has_images) {
    const ArchivedPlan archived{.archived = plan.archived,
                                .input_tokens_before = plan.input_tokens_before,
                                .input_tokens_after = plan.input_tokens_after,
                                .output_tokens = plan.output_tokens,
                                .batch_recovery = outcome.batch_recovery};
    auto id = write_scoped_archive(job.archive_dir, job.original_body, archived, plan.offloaded,
                                   job.coding_scope ? job.scope : std::nullopt);
    if (!id) {
      return reject(std::move(id.error()));
    }
    outcome.archive_id = std::move(*id);
  }
  // Turns evicted from a request with images or by a batch recovery do not go into disk recall.
  if (job.scope && !job.has_images && !outcome.batch_recovery) {
    auto committed = commit_disk_recall(job.disk_recall_dir, *job.scope, plan.archived);
    if (!committed) {
      return reject(std::move(committed.error()));
    }
    if (!committed->quota_warning.empty()) {
      outcome.recall_quota_warning = std::move(committed->quota_warning);
    }
  }
  // `original` is set only with a coding scope, so other modes record no prior plan. As the last
  // step, this runs only after the writes above have succeeded.
  if (job.scope && original && job.prior_plans) {
    record_prior_plan(*job.prior_plans, *job.scope, *original, plan);
  }
  return {};
}

// Compares the positions in order: 1, 2, 3 against 1, 3, 2 is not the same set here. Without a
// prior plan the answer is false.
bool same_evictions(const std::optional<PriorPlan>& prior, const SlidingPlan& plan) {
  return prior &&
         std::ranges::equal(prior->archived_indices, plan.archived, {}, {}, &IndexedMessage::index);
}

std::uint64_t count_role(const std::vector<IndexedMessage>& entries, std::string_view role) {
  return static_cast<std::uint64_t>(std::ranges::count_if(
      entries,
      [role](const IndexedMessage& entry) { return agents::has_role(entry.message, role); }));
}

void fill_outcome(const SlidingJob& job, SlidingPlan plan, const ExactCountContext& context,
                  SlidingOutcome& outcome) {
  outcome.evicted = plan.archived.size();
  outcome.recalled_turns = plan.recalled_turns;
  // The role tells the shortened messages apart: tool entries are counted as results, assistant
  // entries as reasoning.
  outcome.offloaded_tool_results = count_role(plan.offloaded, "tool");
  outcome.offloaded_historical_reasoning = count_role(plan.offloaded, "assistant");
  outcome.emergency_user_messages = outcome.batch_recovery ? count_role(plan.archived, "user") : 0;
  outcome.input_tokens_before = plan.input_tokens_before;
  outcome.input_tokens_after = plan.input_tokens_after;
  outcome.output_tokens = plan.output_tokens;
  outcome.client_output = job.client_output;
  outcome.output_target = job.output_target;
  outcome.tokenizer_calls = context.tokenizer_calls;
  outcome.retries = context.retries;
  outcome.memo_hits = context.memo_hits;
  outcome.planner_ms = elapsed_ms(context);
  // Moved out last, after the counts above have been read from the plan.
  outcome.request = std::move(plan.request);
}

}  // namespace

// Returns a pointer into the given messages, or null without a user message. It must not point to
// a copy, since last_user_in subtracts the start of the array from it.
const json* last_user_message(std::span<const json> messages) {
  const auto found = std::ranges::find_if(messages.rbegin(), messages.rend(), [](const json& m) {
    return agents::has_role(m, "user");
  });
  return found == messages.rend() ? nullptr : &*found;
}

Result<SlidingOutcome> run_sliding_planner(SlidingJob job) {
  ExactCountContext context = start_context(job);
  std::optional<PriorPlan> prior;
  if (job.coding_scope && job.scope && job.prior_plans) {
    prior = lookup_prior_plan(*job.prior_plans, *job.scope, job.request);
  }
  auto planned = run_sliding_strategies(job, prior ? &*prior : nullptr, context);
  if (!planned) {
    return reject(rejection_text(job, planned.error(), context));
  }
  SlidingPlan plan = std::move(*planned);
  std::optional<json> original;
  // Copied before restore_disk_evidence changes `job.request`. A fingerprint that covered the
  // added evidence could not match a later request that lacks it, and the prior plan would not be
  // found.
  if (job.coding_scope) {
    original = job.request;
  }
  SlidingOutcome outcome;
  if (job.scope && !job.has_images) {
    if (auto restored = restore_disk_evidence(job, plan, outcome, context); !restored) {
      return std::unexpected(std::move(restored.error()));
    }
  }
  if (auto fitted = fit_reasoning_budget(job, plan, outcome, context); !fitted) {
    return std::unexpected(std::move(fitted.error()));
  }
  // The last look at the flag before store_plan writes; a cancel that arrives later no longer
  // stops the run.
  if (job.cancel && job.cancel->load()) {
    return reject("Sliding cancelled by local operator");
  }
  // Has to be set before store_plan, which passes the flag to the archive and uses it to decide on
  // disk recall.
  outcome.batch_recovery = plan_is_batch_recovery(plan);
  outcome.extended_history_recovery =
      outcome.batch_recovery && archived_assistant_content(plan.archived);
  if (auto stored = store_plan(job, plan, original, outcome); !stored) {
    return std::unexpected(std::move(stored.error()));
  }
  // `prior` is a copy from the start of the run, so it still holds the former positions although
  // store_plan may have replaced the cache entry.
  outcome.stable_eviction_set = same_evictions(prior, plan);
  fill_outcome(job, std::move(plan), context, outcome);
  return outcome;
}

}  // namespace vellumo::context
