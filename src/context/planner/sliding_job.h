#pragma once
// SlidingJob: everything the sliding planner is given for one request; SlidingOutcome: what a
// successful run answers. The job is moved into the run and owned by it.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/http_client/http_client.h"
#include "context/planner/prior_plan.h"

namespace vellumo::context {

struct SlidingJob {
  // The async run time, taken on the request's task; every exact count blocks on it.
  boost::asio::any_io_executor runtime;
  std::string count_url;  // "<base>/chat/completions/input_tokens" of the selected backend
  std::filesystem::path disk_recall_dir;  // <archive_dir>/sliding-session-recall
  std::filesystem::path archive_dir;      // %LOCALAPPDATA%/Vellumo/sliding-archive
  std::string original_body;              // the body exactly as the client sent it
  // The managed BrambleDex engine's tokenizer credential, only while it is the backend.
  std::optional<std::string> managed_tokenizer;
  std::optional<std::string> scope;  // the conversation key of the sliding mode
  // As the chat pipeline prepared it: rewritten for the model family, "max_tokens" set to
  // `output_target`.
  nlohmann::json request;
  std::shared_ptr<HttpClient> client;
  std::shared_ptr<const std::atomic<bool>> cancel;  // the queue ticket's flag; only read
  // The process-wide prior plans (RuntimeState::prior_plans).
  std::shared_ptr<GuardedPriorPlans> prior_plans;
  std::uint32_t token_budget = 0;   // tokens the request may occupy in total
  std::uint32_t output_target = 0;  // the output reserve wanted
  std::uint32_t client_output = 0;  // the output reserve the client asked for
  bool recall_planning = false;     // coding_scope or stateless
  bool has_images = false;          // the request has image parts
  bool coding_scope = false;        // recall-capable harness recall with a scope
  bool stateless = false;           // recall-capable harness recall without a scope
  bool recall_mode = false;
  bool recall_capable = false;
  bool harness_recall = false;
  bool low_thinking_cap = false;  // target above the client's reserve, without output intent
  bool body_has_images = false;   // managed tokenizer only: the original body has image parts
};

struct SlidingOutcome {
  std::optional<std::string> archive_id;      // the scoped archive document written, if any
  std::optional<std::uint32_t> thinking_cap;  // the reasoning budget written, if any
  nlohmann::json request;                     // the request to send
  std::uint64_t evicted = 0;                  // entries of the plan's `archived`
  std::uint64_t recalled_turns = 0;
  std::uint64_t disk_recalled_turns = 0;   // disk recall turns placed into the request
  std::uint64_t disk_recall_deferred = 0;  // matching turns left out because they did not fit
  std::uint64_t offloaded_tool_results = 0;
  std::uint64_t offloaded_historical_reasoning = 0;
  std::uint64_t emergency_user_messages = 0;  // batch recovery: archived user messages
  std::uint64_t planner_ms = 0;
  std::uint32_t input_tokens_before = 0;
  std::uint32_t input_tokens_after = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t client_output = 0;
  std::uint32_t output_target = 0;
  std::uint32_t tokenizer_calls = 0;
  std::uint32_t retries = 0;
  std::uint32_t memo_hits = 0;
  bool stable_eviction_set = false;  // the prior plan archived exactly the same positions
  bool batch_recovery = false;
  bool extended_history_recovery = false;
  // The storage limit that kept evicted turns out of disk recall (the scoped archive holds
  // them): logged as a warning, the request goes on.
  std::optional<std::string> recall_quota_warning;
};

}  // namespace vellumo::context
