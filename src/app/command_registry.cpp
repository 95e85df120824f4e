/*
 * Binds the window's command names to the functions that answer them. Subsystem bodies take
 * differing parameters, so small adapters bring them to a common shape, passing on from the
 * CommandContext only what a body needs. Adapters nest: the outer one chooses the thread, the
 * inner one the arguments. build_command_table() then pairs each name with a body, adapted where
 * necessary, and returns the table by value. Nothing here holds state of its own; what commands
 * share lives in the context, which must outlive every command still running.
 */
#include "app/command_registry.h"

#include <utility>

#include "api/queue/queue_commands.h"
#include "api/routes/token_usage_commands.h"
#include "base/blocking_call.h"
#include "catalog/draft_compatibility_command.h"
#include "catalog/hf_repo_page.h"
#include "catalog/lab/runtime_lab_commands.h"
#include "catalog/runtime_selection_commands.h"
#include "catalog/huggingface/hf_download.h"
#include "catalog/huggingface/hf_download_commands.h"
#include "catalog/huggingface/hf_gguf_context.h"
#include "catalog/huggingface/hf_gguf_listing.h"
#include "catalog/huggingface/hf_model_search.h"
#include "chat/rewriting/language_policy_commands.h"
#include "chat/vision/vl_config_commands.h"
#include "core/commands/app_version_command.h"
#include "core/inference_log/inference_log_commands.h"
#include "core/settings/autoload_commands.h"
#include "core/settings/backend_commands.h"
#include "decision/decision_commands.h"
#include "engine/kv_cache/smart_prefix_commands.h"
#include "engine/load/runtime_info_command.h"
#include "engine/load/start_local_model.h"
#include "engine/load/stop_local_model.h"
#include "engine/load/test_backend.h"
#include "engine/model_files/model_file_commands.h"
#include "engine/plan/runtime_plan_preview.h"
#include "engine/process/engine_log_tail.h"
#include "engines/boot_power_command.h"
#include "engines/brambledex_start.h"
#include "engines/fenn4/fenn4_commands.h"
#include "engines/maintenance/brambledex_views.h"
#include "engines/moktal/moktal_candidate_commands.h"
#include "engines/manual_unload.h"
#include "engines/moktal/moktal_inspections.h"
#include "engines/moktal/moktal_model_preview.h"
#include "gpu/gpu_commands.h"
#include "update/update_commands.h"

namespace vellumo::app {

namespace {

// Adapters from the bodies' own parameters to the one command shape: each takes only the
// injected values its body needs.
template <core::CommandAnswer (*Body)(const nlohmann::json&)>
core::CommandAnswer with_args(core::CommandContext&, const nlohmann::json& args) {
  // Body is a template argument and not a captured value, so each use of the adapter is a plain
  // function. That lets its result serve in turn as the template argument of on_blocking_pool. The
  // context is dropped: a body registered this way gets no state, dialog or browser from here.
  return Body(args);
}

// For bodies that answer in one call and need the shared state. The body runs on whatever thread
// calls the adapter, so one that waits for the disk belongs inside on_blocking_pool as well.
template <core::CommandAnswer (*Body)(core::RuntimeState&, const nlohmann::json&)>
core::CommandAnswer with_state(core::CommandContext& context, const nlohmann::json& args) {
  return Body(context.state, args);
}

// A body that answers at once but reads or writes files, as an async command: it runs on the
// blocking pool, so the window's thread never waits for the disk.
template <core::CommandFunction Body>
boost::asio::awaitable<core::CommandAnswer> on_blocking_pool(core::CommandContext& context,
                                                             nlohmann::json args) {
  // The lambda may capture by reference because this coroutine stays suspended until the body has
  // returned: `args` lives in the coroutine's frame, and `context` belongs to the caller, who must
  // keep it until the answer is there. The body itself runs on a pool thread, so state it touches
  // can be in use on other threads at the same time.
  co_return co_await run_blocking(context.runtime.blocking_executor(),
                                  [&] { return Body(context, args); });
}

// Not a coroutine itself: it calls the body and returns the body's awaitable. The body has to take
// its arguments by value, as the template's type demands, because this call's own `args` is gone
// before the awaitable is run; a reference to it would dangle.
template <boost::asio::awaitable<core::CommandAnswer> (*Body)(core::RuntimeState&, nlohmann::json)>
boost::asio::awaitable<core::CommandAnswer> async_with_state(core::CommandContext& context,
                                                             nlohmann::json args) {
  return Body(context.state, std::move(args));
}

// The commands with adapters of their own need something the templates do not pass on, here the
// file dialog beside the state.
core::CommandAnswer choose_model_command(core::CommandContext& context,
                                         const nlohmann::json& args) {
  return catalog::choose_model(context.state, context.dialog, args);
}

// The body takes no arguments, so whatever the window sends with this command is ignored.
core::CommandAnswer choose_llama_server_command(core::CommandContext& context,
                                                const nlohmann::json&) {
  return core::choose_llama_server(context.state, context.dialog);
}

core::CommandAnswer choose_draft_model_command(core::CommandContext& context,
                                               const nlohmann::json&) {
  return engine::choose_draft_model(context.dialog);
}

core::CommandAnswer preview_moktal_model_file_command(core::CommandContext& context,
                                                      const nlohmann::json&) {
  return engines::preview_moktal_model_file(context.dialog);
}

// The body gets the browser from the context and no state, so opening a page cannot change the run
// time through this call.
core::CommandAnswer hf_open_repo_page_command(core::CommandContext& context,
                                              const nlohmann::json& args) {
  return catalog::hf_open_repo_page(context.browser, args);
}

boost::asio::awaitable<core::CommandAnswer> list_vl_models_command(core::CommandContext& context,
                                                                   nlohmann::json args) {
  return chat::list_vl_models(context.state, std::move(args));
}

// Written out because the body wants a Timing as a third parameter. The command passes a
// default-constructed one, so timings set elsewhere in the program do not reach a start made from
// the window.
boost::asio::awaitable<core::CommandAnswer> start_brambledex_runtime_command(
    core::CommandContext& context, nlohmann::json args) {
  return engines::start_brambledex_runtime(context.state, std::move(args), Timing{});
}

// The host keeps the state alive for the whole run, so the command may share it unowned.
boost::asio::awaitable<core::CommandAnswer> stop_brambledex_runtime_command(
    core::CommandContext& context, nlohmann::json) {
  // The aliasing constructor with an empty owner gives a pointer that has the state's address but
  // no reference count: releasing it never deletes the state, and keeping a copy does not prolong
  // the state's life. A weak_ptr made from it counts as expired at once, so the body must not rely
  // on lock().
  return engines::stop_brambledex_runtime(
      std::shared_ptr<core::RuntimeState>(std::shared_ptr<void>(), &context.state));
}

}  // namespace

// To register a command, choose the adapter by the body's parameters and by whether it waits:
// with_args or with_state for a quick answer, on_blocking_pool around either for file work,
// async_with_state for a body that returns an awaitable. A body that already has the command shape
// goes in bare. The name is the string the window calls, so changing it breaks the callers.
core::CommandTable build_command_table() {
  core::CommandTable table;
  // Read from the inside out: with_state hands the body the run-time state, and on_blocking_pool
  // moves that whole call to a pool thread.
  table.add("discover_fast_models", on_blocking_pool<with_state<engine::discover_fast_models>>);
  table.add("select_fast_model", with_state<engine::select_fast_model>);
  table.add("select_nemotron_nvme", with_state<engine::select_nemotron_nvme>);
  table.add("choose_llama_server", choose_llama_server_command);
  table.add("choose_draft_model", choose_draft_model_command);
  table.add("get_app_version", with_args<core::get_app_version>);
  table.add("set_backend_config", with_state<core::set_backend_config>);
  table.add("get_autoload_saved_model", with_args<core::get_autoload_saved_model>);
  table.add("set_autoload_saved_model", with_args<core::set_autoload_saved_model>);
  table.add("get_inference_logs", with_state<core::get_inference_logs>);
  table.add("clear_inference_logs", with_state<core::clear_inference_logs>);
  // The report scans the ledger file, hence the pool; the HTTP route takes the same care with its
  // own read.
  table.add("get_token_usage", on_blocking_pool<with_args<api::get_token_usage>>);
  table.add("get_language_policy", with_state<chat::get_language_policy>);
  table.add("set_language_policy", with_state<chat::set_language_policy>);
  table.add("get_vl_config", on_blocking_pool<with_state<chat::get_vl_config>>);
  table.add("save_vl_config", on_blocking_pool<with_state<chat::save_vl_config>>);
  table.add("list_vl_models", list_vl_models_command);
  // Called directly and not through the pool, so a cancel does not have to wait for a free pool
  // thread.
  table.add("cancel_active_inference", with_state<api::cancel_active_inference>);
  table.add("get_engine_log_tail", with_state<engine::get_engine_log_tail>);
  // From here to get_runtime_info the bodies already take the context and the arguments, so no
  // adapter is needed.
  table.add("preview_runtime_plan", engine::preview_runtime_plan);
  table.add("start_local_model", engine::start_local_model);
  table.add("stop_local_model", engine::stop_local_model_command);
  table.add("test_backend", engine::test_backend_command);
  table.add("get_runtime_info", engine::get_runtime_info);
  table.add("check_draft_compatibility", with_args<catalog::check_draft_compatibility>);
  table.add("hf_open_repo_page", hf_open_repo_page_command);
  table.add("choose_model", choose_model_command);
  table.add("select_brambledex_runtime", with_state<catalog::select_brambledex_runtime>);
  table.add("verify_runtime_candidate",
            on_blocking_pool<with_args<catalog::verify_runtime_candidate>>);
  table.add("inspect_pinned_brambledex_lab_candidate",
            on_blocking_pool<with_args<catalog::inspect_pinned_brambledex_lab_candidate>>);
  table.add("inspect_pinned_v110_lab_candidate",
            on_blocking_pool<with_args<catalog::inspect_pinned_v110_lab_candidate>>);
  table.add("stage_pinned_v110_lab_preview",
            on_blocking_pool<with_args<catalog::stage_pinned_v110_lab_preview>>);
  // The staging above occupies a pool thread while it runs. The cancel stays off the pool, so it
  // can start even when staging or other work holds every thread there.
  table.add("cancel_pinned_v110_lab_preview", with_args<catalog::cancel_pinned_v110_lab_preview>);
  table.add("preflight_pinned_v110_lab_activation", catalog::preflight_pinned_v110_lab_activation);
  table.add("hf_search_models", catalog::hf_search_models);
  table.add("hf_list_ggufs", catalog::hf_list_ggufs);
  table.add("hf_get_gguf_context", catalog::hf_get_gguf_context);
  table.add("hf_download_gguf", catalog::hf_download_gguf);
  table.add("hf_default_folder", catalog::hf_default_folder);
  table.add("hf_choose_folder", catalog::hf_choose_folder);
  table.add("hf_get_download_status", catalog::hf_get_download_status);
  table.add("hf_cancel_download", catalog::hf_cancel_download);
  table.add("get_hardware_info", async_with_state<gpu::get_hardware_info>);
  table.add("get_gpu_thermals", async_with_state<gpu::get_gpu_thermals>);
  table.add("get_vgpu_status", async_with_state<gpu::get_vgpu_status>);
  table.add("set_vgpu_config", async_with_state<gpu::set_vgpu_config>);
  table.add("configure_p100_boot_power", async_with_state<engines::configure_p100_boot_power>);
  table.add("start_brambledex_runtime", start_brambledex_runtime_command);
  table.add("stop_brambledex_runtime", stop_brambledex_runtime_command);
  table.add("brambledex_runtime_status", async_with_state<engines::brambledex_runtime_status>);
  table.add("brambledex_live_slots", async_with_state<engines::brambledex_live_slots>);
  table.add("preview_moktal_model_file", preview_moktal_model_file_command);
  table.add("inspect_moktal_downloads",
            on_blocking_pool<with_args<engines::inspect_moktal_downloads>>);
  table.add("inspect_moktal_resources", async_with_state<engines::inspect_moktal_resources>);
  table.add("ensure_fenn4_backend", async_with_state<engines::ensure_fenn4_backend>);
  table.add("fenn4_backend_status", async_with_state<engines::fenn4_backend_status_command>);
  // This body is an ordinary blocking call, unlike the two Fenn4 commands above, which return
  // awaitables; without the pool it would hold up its caller until the stop is done.
  table.add("stop_owned_fenn4_backend",
            on_blocking_pool<with_state<engines::stop_owned_fenn4_backend>>);
  table.add("load_moktal_candidate", async_with_state<engines::load_moktal_candidate>);
  table.add("load_moktal_candidate_long", async_with_state<engines::load_moktal_candidate_long>);
  table.add("unload_moktal_candidate", async_with_state<engines::unload_moktal_candidate>);
  table.add("get_smart_prefix_status", with_state<engine::get_smart_prefix_status>);
  table.add("set_smart_prefix_enabled", with_state<engine::set_smart_prefix_enabled>);
  table.add("get_windows_update_status", update::get_windows_update_status);
  table.add("check_windows_update", update::check_windows_update);
  table.add("install_windows_update", update::install_windows_update);
  // The settings commands get only their arguments, while the status and test commands below also
  // get the run-time state.
  table.add("get_decision_settings", with_args<decision::get_decision_settings>);
  table.add("set_decision_settings", with_args<decision::set_decision_settings>);
  table.add("choose_decision_assets", decision::choose_decision_assets);
  table.add("get_decision_status", async_with_state<decision::get_decision_status>);
  table.add("test_decision_engine", async_with_state<decision::test_decision_engine>);
  return table;
}

}  // namespace vellumo::app
