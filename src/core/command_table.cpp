#include "core/command_table.h"

#include <utility>

#include "core/app_version_command.h"
#include "core/autoload_commands.h"
#include "core/backend_commands.h"
#include "core/inference_log_commands.h"
#include "gateway/language_policy_commands.h"
#include "gateway/queue_commands.h"
#include "gateway/token_usage_commands.h"
#include "gateway/vl_config_commands.h"

namespace vellumo::core {

namespace {

// Adapters from the bodies' own parameters to the one command shape: each takes only the
// injected values its body needs.
template <CommandAnswer (*Body)(const nlohmann::json&)>
CommandAnswer with_args(CommandContext&, const nlohmann::json& args) {
  return Body(args);
}

template <CommandAnswer (*Body)(RuntimeState&, const nlohmann::json&)>
CommandAnswer with_state(CommandContext& context, const nlohmann::json& args) {
  return Body(context.state, args);
}

CommandAnswer choose_llama_server_command(CommandContext& context, const nlohmann::json&) {
  return choose_llama_server(context.state, context.dialog);
}

CommandAnswer list_vl_models_command(CommandContext& context, const nlohmann::json& args) {
  return gateway::list_vl_models(context.state, context.runtime.executor(), args);
}

}  // namespace

void CommandTable::add(std::string name, CommandFunction body) {
  bodies_.emplace(std::move(name), body);
}

CommandAnswer CommandTable::invoke(CommandContext& context, std::string_view name,
                                   const nlohmann::json& args) const {
  const auto found = bodies_.find(name);
  if (found == bodies_.end()) {
    return fail("Command " + std::string(name) + " not found");
  }
  return found->second(context, args);
}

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
  return table;
}

}  // namespace vellumo::core
