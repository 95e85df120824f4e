#pragma once
// The table of window commands: each command's name, its body and where the body runs.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include "core/command_body.h"
#include "core/command_context.h"

namespace vellumo::core {

// A command body that answers at once: decodes its arguments from `args` (a JSON object with
// camelCase keys) and answers JSON or an error text; an argument it cannot decode is refused
// with invalid_argument_text() before anything changes. Runs on the caller's thread.
using CommandFunction = CommandAnswer (*)(CommandContext& context, const nlohmann::json& args);

// A command body that waits for the network, a process or a long file operation: a coroutine
// run on the async run time (context.runtime), with the same argument rules. It must never
// block its io thread.
using AsyncCommandFunction = boost::asio::awaitable<CommandAnswer> (*)(CommandContext& context,
                                                                       nlohmann::json args);

// Receives a command's answer, exactly once.
using CommandCompletion = std::function<void(CommandAnswer answer)>;

// Names are matched exactly: byte for byte, case-sensitive, no trimming or prefixes.
// Filled once while the host starts, then only read; reading is thread-safe.
class CommandTable {
 public:
  // Adds `name` with a body that runs on the caller's thread, respectively on the async run
  // time. REQUIRES: `name` is not in the table yet.
  void add(std::string name, CommandFunction body);
  void add(std::string name, AsyncCommandFunction body);

  // Runs `name` and hands its answer to `done`. A body that answers at once runs on the
  // calling thread, and `done` is called before start() returns; an async body is spawned on
  // the async run time and start() returns at once: `done` is called later on one of its io
  // threads (not at all when the run time stops before the body ends). Errors as invoke().
  // REQUIRES: `context` and what it refers to outlive the body.
  void start(CommandContext& context, std::string_view name, nlohmann::json args,
             CommandCompletion done) const;

  // Runs `name` and waits for its answer, also for an async body (for hosts without an event
  // loop to keep free). Error: the body's text, "Command <name> failed: <what>" when an async
  // body throws, or "Command <name> not found" (the name as given) when the table has no such
  // name. REQUIRES: not called on an io thread of context.runtime, and the run time runs
  // until the answer comes.
  CommandAnswer invoke(CommandContext& context, std::string_view name,
                       const nlohmann::json& args) const;

 private:
  using Body = std::variant<CommandFunction, AsyncCommandFunction>;
  std::map<std::string, Body, std::less<>> bodies_;
};

// The table of every command whose body exists: choose_llama_server, get_app_version,
// set_backend_config, get_autoload_saved_model, set_autoload_saved_model, get_inference_logs,
// clear_inference_logs, get_token_usage, get_language_policy, set_language_policy,
// get_vl_config, save_vl_config, list_vl_models (async), cancel_active_inference,
// get_engine_log_tail, preview_runtime_plan (async), start_local_model, stop_local_model and
// test_backend (all three async),
// get_runtime_info (async),
// check_draft_compatibility, get_hardware_info, get_gpu_thermals, get_vgpu_status and
// set_vgpu_config (all four async), configure_p100_boot_power (async), get_smart_prefix_status,
// set_smart_prefix_enabled.
CommandTable build_command_table();

}  // namespace vellumo::core
