/*
 * Fits a sliding chat request into the model's context window: it builds a job for the sliding
 * planner, runs it on the blocking pool and puts the planned body back into the request.
 * plan_sliding_context() drives the stage and lets requests without sliding through unchanged.
 * check_active_model() refuses on its own, while error texts from prepare_job() and run_planner()
 * meet in answer_error(), which chooses between the cancel reply and a status derived from the
 * text. ModeClasses is worked out once per job and feeds both the output reserve and the planner's
 * flags.
 */
#include "chat/admission/context_planning.h"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <memory>
#include <utility>

#include "base/blocking_call.h"
#include "chat/cancellable_wait.h"
#include "chat/gates/backend_route.h"
#include "chat/gateway_error.h"
#include "chat/intake/last_launch_facts.h"
#include "chat/rewriting/language_policy_injection.h"
#include "chat/rewriting/length_continuation.h"
#include "chat/rewriting/output_reserve.h"
#include "context/counting/count_urls.h"
#include "context/counting/image_parts.h"
#include "context/planner/sliding_planner.h"
#include "platform/files/known_folders.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::chat {

namespace {

using context::SlidingJob;
using context::SlidingOutcome;

constexpr std::uint32_t kDefaultOutputTokens = 16384;
constexpr std::uint32_t kRecallOutputCap = 32768;
constexpr std::uint32_t kOutputIntentLimit = 16384;
constexpr std::uint32_t kMoktalOutputFloor = 8192;
constexpr std::uint32_t kScopedBudgetFloor = 8192;
constexpr std::uint32_t kScopedBudgetSlack = 256;
// Assumed when the state holds no context window; a request carrying 65536 then still counts as
// current.
constexpr std::uint32_t kFallbackContextWindow = 65536;
constexpr std::uint64_t kSlidingBodyLimit = 8ULL * 1024 * 1024;
constexpr std::uint64_t kSlidingImageBodyLimit = 32ULL * 1024 * 1024;
// Kept as text because it is compared with the port as written in the URL.
constexpr std::string_view kManagedTokenizerPort = "51436";

// The classes of the request's sliding mode that the planner's flags come from.
struct ModeClasses {
  bool recall_capable = false;
  bool recall_set = false;
  bool scoped = false;
  bool authenticated = false;
};

ModeClasses classes_of(const ChatRequest& request) {
  const std::optional<SlidingMode> mode = request.sliding_mode;
  ModeClasses classes;
  // An unset mode differs from archive and so counts as recall-capable. Only an explicit archive
  // mode without automatic sliding does not.
  classes.recall_capable = request.automatic_sliding || mode != SlidingMode::archive;
  classes.recall_set = mode == SlidingMode::recall || mode == SlidingMode::disk_recall ||
                       mode == SlidingMode::harness_recall || mode == SlidingMode::opencode_recall;
  classes.scoped = request.recall_harness_mode || request.automatic_sliding;
  // A recall-capable, scoped request without a recall key fails this test and becomes the job's
  // stateless case in prepare_job().
  classes.authenticated =
      classes.recall_capable && classes.scoped && request.recall_key.has_value();
  return classes;
}

void log_info(const ChatRequest& request, std::string stage, std::string message) {
  log_request_event(
      request, request_entry(request, core::LogLevel::info, std::move(stage), std::move(message)));
}

std::string truth(bool value) { return value ? "true" : "false"; }

// The unsigned char parameter matters: isxdigit() is undefined for the negative values a plain
// char can hold. Upper and lower case digits both pass.
bool is_hex64(std::string_view text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// Checks 1 and 2: both answer 503 without a log entry.
StageResult<> check_active_model(const ChatRequest& request) {
  const core::RuntimeState& state = *request.state;
  const bool brambledex = request.backend.mode == core::BackendMode::brambledex;
  // Harness recall passes when one of three things holds: the mode is BrambleDex, the local model
  // is verified, or the last model is the pinned one.
  if (request.recall_harness_mode && !brambledex && !request.verified_local_model &&
      !last_model_is_pinned_qwen4(state)) {
    return std::unexpected(refuse(request.request_id, http::status::service_unavailable,
                                  "Coding harness recall requires the active Qwen4 model"));
  }
  // The token budget is taken from the request's window, so it must still be the live one. A
  // request that carries 32768 is refused once the state says 16384, and also while a model
  // operation runs.
  if (state.context_window.get().value_or(kFallbackContextWindow) != request.context_window ||
      state.load_busy.load() != 0) {
    return std::unexpected(refuse(request.request_id, http::status::service_unavailable,
                                  "Context changed while waiting; retry on active model"));
  }
  return {};
}

Result<std::string> tokenizer_url(const ChatRequest& request, bool brambledex) {
  const std::string url = context::chat_count_url(trim_trailing_slashes(request.backend.base_url));
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) {
    return std::unexpected("Invalid tokenizer URL");
  }
  // The host is compared as text, so "localhost" is refused even where it resolves to the same
  // address.
  if (parsed->scheme_id() != boost::urls::scheme::http || parsed->encoded_host() != "127.0.0.1") {
    return std::unexpected("Sliding requires a verified local tokenizer");
  }
  // A URL without a port fails here as well, because its port text is empty. The key checked here
  // is the one prepare_job() hands to the job as managed_tokenizer.
  if (brambledex &&
      (!is_hex64(request.backend.api_key) || parsed->port() != kManagedTokenizerPort)) {
    return std::unexpected("Invalid managed BrambleDex tokenizer identity");
  }
  return url;
}

// The output reserve the client asked for and the one wanted for this request.
Result<void> fill_output(const ChatRequest& request, const ModeClasses& classes, SlidingJob& job) {
  // A recall-capable request passes 32768 as the last argument; others pass 16384, the same value
  // as the default.
  const auto reserve =
      requested_output_tokens(request.body, kDefaultOutputTokens,
                              classes.recall_capable ? kRecallOutputCap : kDefaultOutputTokens);
  if (!reserve) {
    return std::unexpected(output_budget_error_text(reserve.error()));
  }
  job.client_output = *reserve;
  if (request.output_intent) {
    // When moktal_engine_selected() holds, an intent of 2000 is raised to 8192 while 12000 stays.
    // The raise comes before the range check, which lets through 1 to 16384 and only for an
    // authenticated request.
    std::uint32_t intent = *request.output_intent;
    if (moktal_engine_selected(*request.state) && intent <= kMoktalOutputFloor) {
      intent = kMoktalOutputFloor;
    }
    if (intent == 0 || intent > kOutputIntentLimit || !classes.authenticated) {
      return std::unexpected("Output intent requires an authenticated bounded coding scope");
    }
    job.output_target = intent;
  } else {
    job.output_target =
        append_length_continuation_note(request.body, *reserve, classes.authenticated);
    // True when the target exceeds the client's reserve, for example 16384 against 4096. A request
    // with an explicit output intent does not reach this line.
    job.low_thinking_cap = job.output_target > job.client_output;
  }
  // The limit is written into the job's copy, so request.body stays as it is until a plan has
  // succeeded.
  job.request = request.body;
  if (!set_max_tokens(job.request, job.output_target)) {
    return std::unexpected(output_budget_error_text(OutputLimitError::InvalidLimit));
  }
  return {};
}

// Preparation steps 3 to 10: the job, or the error text of the step that failed.
Result<SlidingJob> prepare_job(ChatRequest& request) {
  const ModeClasses classes = classes_of(request);
  const bool brambledex = request.backend.mode == core::BackendMode::brambledex;
  const std::uint64_t images = context::count_request_images(request.body);
  if (images > 0 || request.automatic_sliding) {
    log_info(request, "context_admission",
             fmt::format("Exact local planning: inline images {}, stateless fallback {}; no "
                         "cross-session recall",
                         images, truth(request.automatic_sliding)));
  }
  const auto local_data = platform::local_app_data_dir();
  if (!local_data) {
    return std::unexpected("Local profile directory unavailable");
  }
  SlidingJob job;
  job.archive_dir = *local_data / "Vellumo" / "sliding-archive";
  job.disk_recall_dir = job.archive_dir / "sliding-session-recall";
  auto url = tokenizer_url(request, brambledex);
  if (!url) {
    return std::unexpected(std::move(url.error()));
  }
  job.count_url = std::move(*url);
  if (brambledex) {
    job.managed_tokenizer = request.backend.api_key;
  }
  job.has_images = images > 0;
  // Follows the request's flag even when no image was counted, so a BrambleDex request with image
  // input gets the larger body limit.
  job.body_has_images = brambledex && request.image_input;
  if (job.has_images && !classes.scoped && !brambledex) {
    return std::unexpected(
        "Multimodal sliding requires a coding harness policy or authenticated managed local "
        "vision");
  }
  const bool large_allowed = job.has_images || job.body_has_images;
  // The limit itself passes: without images 8388608 bytes are accepted and 8388609 are refused.
  if (request.body_bytes > (large_allowed ? kSlidingImageBodyLimit : kSlidingBodyLimit)) {
    return std::unexpected("Sliding input exceeds bounded archive limit");
  }
  if (auto output = fill_output(request, classes, job); !output) {
    return std::unexpected(std::move(output.error()));
  }
  job.recall_capable = classes.recall_capable;
  job.recall_mode = classes.recall_set;
  job.harness_recall = classes.scoped;
  job.coding_scope = classes.authenticated;
  // The recall key decides between coding_scope and stateless, so the two are never both true, and
  // recall_planning holds for a recall-capable, scoped request either way.
  job.stateless = classes.recall_capable && classes.scoped && !request.recall_key;
  job.recall_planning = job.coding_scope || job.stateless;
  job.scope = request.recall_key;
  job.token_budget = request.context_window;
  // Holds back 256 tokens of the window for scoped recall: 32768 is planned as 32512 and 8192 as
  // 7936, while 8191 is below the floor and keeps its full size.
  if (job.token_budget >= kScopedBudgetFloor && classes.recall_capable && classes.scoped) {
    job.token_budget -= kScopedBudgetSlack;
  }
  // Empties the request's raw body into the job, so later code must not rely on request.raw_body.
  // The move stands after the last step that can fail; an error return leaves the raw body in
  // place.
  job.original_body = std::move(request.raw_body);
  job.client = request.state->http;
  job.prior_plans = request.state->prior_plans;
  if (const auto ticket = ticket_of(request)) {
    // An aliasing pointer: it points at the flag but shares ownership of the ticket, so the flag
    // stays alive for as long as the job holds it.
    job.cancel = std::shared_ptr<const std::atomic<bool>>(ticket, &ticket->cancel_flag);
  }
  return job;
}

void log_outcome(const ChatRequest& request, const SlidingOutcome& outcome) {
  log_info(
      request, "sliding_context",
      fmt::format("Sliding verified: input {} -> {}, output {}, evicted {}, recalled turns "
                  "{}, disk recalled turns {}, archive {}, offloaded tool results {}, disk "
                  "recall deferred {}, offloaded historical reasoning {}, stable eviction "
                  "set {}, batch recovery {}",
                  outcome.input_tokens_before, outcome.input_tokens_after, outcome.output_tokens,
                  outcome.evicted, outcome.recalled_turns, outcome.disk_recalled_turns,
                  outcome.archive_id.value_or("none"), outcome.offloaded_tool_results,
                  outcome.disk_recall_deferred, outcome.offloaded_historical_reasoning,
                  truth(outcome.stable_eviction_set), truth(outcome.batch_recovery)));
  if (outcome.recall_quota_warning) {
    log_request_event(request, request_entry(request, core::LogLevel::warning, "sliding_context",
                                             *outcome.recall_quota_warning));
  }
  // At most one of the two history entries is written; the emergency archive wins when both apply.
  if (outcome.emergency_user_messages > 0) {
    log_info(request, "protected_history",
             fmt::format("Emergency completed-turn archive: {} old user messages moved out of "
                         "active context; exact originals retained locally; first/latest user "
                         "messages, active user images and system instructions preserved",
                         outcome.emergency_user_messages));
  } else if (outcome.extended_history_recovery) {
    log_info(request, "protected_history",
             "Extended scoped history recovery: completed mixed assistant/tool records "
             "archived; user instructions and recent call chains retained");
  }
  log_info(
      request, "sliding_tokenizer",
      fmt::format("Exact planner: {}ms, native calls {}, retries {}, memo hits {}",
                  outcome.planner_ms, outcome.tokenizer_calls, outcome.retries, outcome.memo_hits));
  // Stays silent when the target equals the client's reserve and no thinking cap was set.
  if (outcome.client_output != outcome.output_target || outcome.thinking_cap) {
    log_info(request, "coding_output_budget",
             fmt::format("Coding output reserve: client {}, target {}, fitted {}, thinking cap {}",
                         outcome.client_output, outcome.output_target, outcome.output_tokens,
                         outcome.thinking_cap ? fmt::format("Some({})", *outcome.thinking_cap)
                                              : std::string("None")));
  }
}

api::CompleteResponse answer_error(const ChatRequest& request, std::string text) {
  // Comes first because the planner watches this ticket's flag: an error that arrives after a
  // cancel is answered as the cancel, without the error entry below.
  const auto ticket = ticket_of(request);
  if (ticket && ticket->cancelled()) {
    return operator_cancel_response(*request.state, request.request_id);
  }
  log_request_event(request,
                    request_entry(request, core::LogLevel::error, "sliding_context", text));
  const bool brambledex = request.backend.mode == core::BackendMode::brambledex;
  return refuse(request.request_id, sliding_error_status(text, brambledex), std::move(text));
}

// A planner that throws, or a wait cancelled before the planner started, is the task failure.
// The job and the outcome stay on the heap and the pool's task holds references only: Asio's
// task frame holding them whole trips the same warning inside Asio's own headers.
boost::asio::awaitable<Result<SlidingOutcome>> run_planner(ChatRequest& request, SlidingJob job) {
  // Read here because this_coro::executor works only inside a coroutine, and the planner itself
  // runs in a plain function on the pool.
  job.runtime = co_await boost::asio::this_coro::executor;
  auto owned = std::make_unique<SlidingJob>(std::move(job));
  auto result =
      std::make_unique<Result<SlidingOutcome>>(std::unexpected("Sliding planner task failed"));
  try {
    co_await run_blocking(request.blocking, [&owned, &result] {
      *result = context::run_sliding_planner(std::move(*owned));
      return true;
    });
  } catch (const std::exception&) {
    *result = std::unexpected("Sliding planner task failed");
  }
  co_return std::move(*result);
}

}  // namespace

http::status sliding_error_status(std::string_view text, bool brambledex) {
  const auto has = [text](std::string_view word) { return text.find(word) != text.npos; };
  // Other backends answer 400 whatever the text says.
  if (!brambledex) {
    return http::status::bad_request;
  }
  // The first match decides, so a text holding both "TokenizerHttp(503)" and "TokenizerTimeout"
  // gives 503. The search is case-sensitive, and rewording these error names would turn the answer
  // into 400.
  if (has("TokenizerHttp(503)") || has("TokenizerUnavailable") || has("TokenizerResource")) {
    return http::status::service_unavailable;
  }
  if (has("TokenizerHttp(429)")) {
    return http::status::too_many_requests;
  }
  return has("TokenizerTimeout") ? http::status::gateway_timeout : http::status::bad_request;
}

boost::asio::awaitable<StageResult<>> plan_sliding_context(ChatRequest& request) {
  if (!request.sliding_active) {
    co_return StageResult<>{};
  }
  if (request.backend.mode == core::BackendMode::brambledex) {
    // Must come before prepare_job(), which copies the body into the job; added later, the policy
    // would be missing from the body the planner fits.
    inject_language_policy(request.language.reasoning, request.language.response, request.body);
  }
  if (auto active = check_active_model(request); !active) {
    co_return active;
  }
  auto job = prepare_job(request);
  if (!job) {
    co_return std::unexpected(answer_error(request, std::move(job.error())));
  }
  auto outcome = co_await run_planner(request, std::move(*job));
  if (!outcome) {
    co_return std::unexpected(answer_error(request, std::move(outcome.error())));
  }
  log_outcome(request, *outcome);
  // The request changes only after a successful plan. The prompt count and the output limit
  // describe the new body, so the three have to be replaced together.
  request.context_prompt_tokens = outcome->input_tokens_after;
  request.requested_output_limit = outcome->output_tokens;
  request.body = std::move(outcome->request);
  co_return StageResult<>{};
}

}  // namespace vellumo::chat

#pragma GCC diagnostic pop
