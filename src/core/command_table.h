#pragma once
// The table of window commands: each command's name and its body.
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/command_body.h"
#include "core/command_context.h"

namespace vellumo::core {

// A command body: decodes its arguments from `args` (a JSON object with camelCase keys) and
// answers JSON or an error text; an argument it cannot decode is refused with
// invalid_argument_text() before anything changes.
using CommandFunction = CommandAnswer (*)(CommandContext& context, const nlohmann::json& args);

// Names are matched exactly: byte for byte, case-sensitive, no trimming or prefixes.
// Filled once while the host starts, then only read; reading is thread-safe.
class CommandTable {
 public:
  // Adds `name`. REQUIRES: `name` is not in the table yet.
  void add(std::string name, CommandFunction body);

  // Runs the body of `name` on the calling thread and answers its result. Error: the body's
  // text, or "Command <name> not found" (the name as given) when the table has no such name.
  CommandAnswer invoke(CommandContext& context, std::string_view name,
                       const nlohmann::json& args) const;


 private:
  std::map<std::string, CommandFunction, std::less<>> bodies_;
};

// The table of every command whose body exists: choose_llama_server, get_app_version,
// set_backend_config, get_autoload_saved_model, set_autoload_saved_model, get_inference_logs,
// clear_inference_logs, get_token_usage, get_language_policy, set_language_policy,
// get_vl_config, save_vl_config, list_vl_models, cancel_active_inference.
CommandTable build_command_table();

}  // namespace vellumo::core
