/*
 * Holds the commands by name and runs them for a caller that knows only the name and JSON
 * arguments. build_command_table fills the table, through adapters where a body's parameters
 * differ from the table's two shapes. start looks the name up and either calls a plain body at
 * once or spawns a coroutine on the async run time; both deliver their answer through `done`.
 * invoke wraps start for callers that want to block for the answer.
 */
#include "core/command_table.h"

#include <boost/asio/co_spawn.hpp>

#include <exception>
#include <future>
#include <utility>

#include "catalog/draft_compatibility_command.h"
#include "core/app_version_command.h"
#include "core/autoload_commands.h"
#include "core/backend_commands.h"
#include "core/inference_log_commands.h"
#include "chat/rewriting/language_policy_commands.h"
#include "api/queue/queue_commands.h"
#include "api/routes/token_usage_commands.h"
#include "chat/vision/vl_config_commands.h"
#include "engine/engine_log_tail.h"
#include "engine/runtime_info_command.h"
#include "engine/runtime_plan_preview.h"
#include "engine/smart_prefix_commands.h"
#include "engine/start_local_model.h"
#include "engine/stop_local_model.h"
#include "engine/test_backend.h"
#include "engines/boot_power_command.h"
#include "gpu/gpu_commands.h"

namespace vellumo::core {

namespace {

// Adapters from the bodies' own parameters to the one command shape: each takes only the
// injected values its body needs.
template <CommandAnswer (*Body)(const nlohmann::json&)>
CommandAnswer with_args(CommandContext&, const nlohmann::json& args) {
  return Body(args);
}

// The body is a template argument, so each instantiation is an ordinary function of the table's
// shape with nothing to capture.
template <CommandAnswer (*Body)(RuntimeState&, const nlohmann::json&)>
CommandAnswer with_state(CommandContext& context, const nlohmann::json& args) {
  return Body(context.state, args);
}

template <boost::asio::awaitable<CommandAnswer> (*Body)(RuntimeState&, nlohmann::json)>
boost::asio::awaitable<CommandAnswer> async_with_state(CommandContext& context,
                                                       nlohmann::json args) {
  // Not a coroutine itself: it hands on the body's awaitable, which holds a reference to the
  // state, so the state must outlive the command.
  return Body(context.state, std::move(args));
}

// Has an adapter of its own because the body needs the dialog beside the state; the arguments are
// ignored.
CommandAnswer choose_llama_server_command(CommandContext& context, const nlohmann::json&) {
  return choose_llama_server(context.state, context.dialog);
}

boost::asio::awaitable<CommandAnswer> list_vl_models_command(CommandContext& context,
                                                             nlohmann::json args) {
  return gateway::list_vl_models(context.state, std::move(args));
}

// The answer of an async body that let `error` escape.
CommandAnswer failed_command(std::string_view name, const std::exception_ptr& error) {
  // An exception leaving get_gpu_thermals, for example, is answered as "Command get_gpu_thermals
  // failed: " followed by its text.
  return fail("Command " + std::string(name) + " failed: " + exception_text(error));
}

}  // namespace

// emplace does not overwrite: adding a name again leaves the first body in force.
void CommandTable::add(std::string name, CommandFunction body) {
  bodies_.emplace(std::move(name), body);
}

void CommandTable::add(std::string name, AsyncCommandFunction body) {
  bodies_.emplace(std::move(name), body);
}

// An unknown name or a plain body calls `done` on the caller's thread before start returns; an
// async body calls it later from the async run time. `context` is passed on by reference, so it
// must live until `done` has been called.
void CommandTable::start(CommandContext& context, std::string_view name, nlohmann::json args,
                         CommandCompletion done) const {
  const auto found = bodies_.find(name);
  if (found == bodies_.end()) {
    done(fail("Command " + std::string(name) + " not found"));
    return;
  }
  if (const auto* body = std::get_if<CommandFunction>(&found->second)) {
    done((*body)(context, args));
    return;
  }
  const auto body = std::get<AsyncCommandFunction>(found->second);
  // The handler owns a copy of the name, since the caller's view may be gone by the time the
  // coroutine ends.
  boost::asio::co_spawn(
      context.runtime.executor(), body(context, std::move(args)),
      [name = std::string(name), done = std::move(done)](std::exception_ptr error,
                                                         CommandAnswer answer) {
        // After an exception `answer` is only a default value, so `error` has to be looked at
        // first.
        done(error ? failed_command(name, error) : std::move(answer));
      });
}

// Blocks the calling thread until the answer is there. For an async body the run time must be
// started and the caller must not be on the thread of its executor(), because the coroutine needs
// that thread to make progress.
CommandAnswer CommandTable::invoke(CommandContext& context, std::string_view name,
                                   const nlohmann::json& args) const {
  std::promise<CommandAnswer> answer;
  auto answered = answer.get_future();
  // Capturing the local promise by reference relies on get() below keeping this frame alive until
  // the value is set.
  start(context, name, args,
        [&answer](CommandAnswer result) { answer.set_value(std::move(result)); });
  return answered.get();
}

// The type of each function picks the overload of add, and with it whether the command runs inline
// or as a coroutine; the name given here is the one callers must send, as with "stop_local_model"
// for stop_local_model_command.
CommandTable build_command_table() {
  CommandTable table;
  table.add("choose_llama_server", choose_llama_server_command);
  table.add("get_app_version", with_args<get_app_version>);
  table.add("set_backend_config", with_state<set_backend_config>);
  table.add("get_autoload_saved_model", with_args<get_autoload_saved_model>);
  table.add("set_autoload_saved_model", with_args<set_autoload_saved_model>);
  table.add("get_inference_logs", with_state<get_inference_logs>);
  table.add("clear_inference_logs", with_state<clear_inference_logs>);
  table.add("get_token_usage", with_args<gateway::get_token_usage>);
  table.add("get_language_policy", with_state<gateway::get_language_policy>);
  table.add("set_language_policy", with_state<gateway::set_language_policy>);
  table.add("get_vl_config", with_state<gateway::get_vl_config>);
  table.add("save_vl_config", with_state<gateway::save_vl_config>);
  table.add("list_vl_models", list_vl_models_command);
  table.add("cancel_active_inference", with_state<gateway::cancel_active_inference>);
  table.add("get_engine_log_tail", with_state<engine::get_engine_log_tail>);
  table.add("preview_runtime_plan", engine::preview_runtime_plan);
  table.add("start_local_model", engine::start_local_model);
  table.add("stop_local_model", engine::stop_local_model_command);
  table.add("test_backend", engine::test_backend_command);
  table.add("get_runtime_info", engine::get_runtime_info);
  table.add("check_draft_compatibility", with_args<catalog::check_draft_compatibility>);
  // The async_with_state entries from here on are spawned, so their answer comes after start has
  // returned.
  table.add("get_hardware_info", async_with_state<gpu::get_hardware_info>);
  table.add("get_gpu_thermals", async_with_state<gpu::get_gpu_thermals>);
  table.add("get_vgpu_status", async_with_state<gpu::get_vgpu_status>);
  table.add("set_vgpu_config", async_with_state<gpu::set_vgpu_config>);
  table.add("configure_p100_boot_power", async_with_state<engines::configure_p100_boot_power>);
  table.add("get_smart_prefix_status", with_state<engine::get_smart_prefix_status>);
  table.add("set_smart_prefix_enabled", with_state<engine::set_smart_prefix_enabled>);
  return table;
}

}  // namespace vellumo::core
