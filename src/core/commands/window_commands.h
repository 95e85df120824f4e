#pragma once
// The window commands: the fixed list of the 70 names the page may call, with where each runs.
#include <array>
#include <string_view>

namespace vellumo::core {

// Where a command's body runs.
enum class CommandKind {
  main_thread,  // at once, on the thread of the call (the window's main thread)
  dialog,       // on the main thread too, and it opens a native dialog first
  async,        // as a coroutine on the async run time: it waits for the network, a process, a
                // load or a long file operation
};

struct WindowCommand {
  std::string_view name;  // snake_case, 12 to 39 bytes
  CommandKind kind;
};

// Every window command of the application, in the order of the subsystems that own them. A
// command whose subsystem is not built yet has no body and answers "Command <name> not found"
// until its subsystem registers one (app/command_registry.cpp).
inline constexpr std::array<WindowCommand, 70> window_commands = {{
    // Model files.
    {"choose_model", CommandKind::dialog},
    {"check_draft_compatibility", CommandKind::main_thread},
    {"discover_fast_models", CommandKind::async},
    {"select_fast_model", CommandKind::main_thread},
    {"select_nemotron_nvme", CommandKind::main_thread},
    {"choose_llama_server", CommandKind::dialog},
    {"choose_draft_model", CommandKind::dialog},
    {"get_autoload_saved_model", CommandKind::main_thread},
    {"set_autoload_saved_model", CommandKind::main_thread},
    // Backend and model runs.
    {"get_app_version", CommandKind::main_thread},
    {"set_backend_config", CommandKind::main_thread},
    {"get_token_usage", CommandKind::async},
    {"test_backend", CommandKind::async},
    {"start_local_model", CommandKind::async},
    {"stop_local_model", CommandKind::async},
    {"preview_runtime_plan", CommandKind::async},
    {"get_runtime_info", CommandKind::async},
    // GPU, language and prefix.
    {"set_vgpu_config", CommandKind::async},
    {"get_language_policy", CommandKind::main_thread},
    {"set_language_policy", CommandKind::main_thread},
    {"get_smart_prefix_status", CommandKind::main_thread},
    {"set_smart_prefix_enabled", CommandKind::main_thread},
    {"get_hardware_info", CommandKind::async},
    {"get_gpu_thermals", CommandKind::async},
    {"get_vgpu_status", CommandKind::async},
    // Logs and the queue.
    {"get_engine_log_tail", CommandKind::main_thread},
    {"get_inference_logs", CommandKind::main_thread},
    {"clear_inference_logs", CommandKind::main_thread},
    {"cancel_active_inference", CommandKind::main_thread},
    // Alternative engines.
    {"preview_moktal_model_file", CommandKind::dialog},
    {"select_brambledex_runtime", CommandKind::main_thread},
    {"inspect_moktal_downloads", CommandKind::async},
    {"inspect_moktal_resources", CommandKind::async},
    {"load_moktal_candidate", CommandKind::async},
    {"load_moktal_candidate_long", CommandKind::async},
    {"unload_moktal_candidate", CommandKind::async},
    {"ensure_fenn4_backend", CommandKind::async},
    {"fenn4_backend_status", CommandKind::async},
    {"stop_owned_fenn4_backend", CommandKind::async},
    {"brambledex_live_slots", CommandKind::async},
    {"brambledex_runtime_status", CommandKind::async},
    {"stop_brambledex_runtime", CommandKind::async},
    {"configure_p100_boot_power", CommandKind::async},
    {"start_brambledex_runtime", CommandKind::async},
    // The catalog.
    {"hf_open_repo_page", CommandKind::main_thread},
    {"hf_default_folder", CommandKind::main_thread},
    {"hf_choose_folder", CommandKind::dialog},
    {"hf_get_download_status", CommandKind::main_thread},
    {"hf_cancel_download", CommandKind::main_thread},
    {"inspect_pinned_brambledex_lab_candidate", CommandKind::async},  // hashes a runtime build
    {"inspect_pinned_v110_lab_candidate", CommandKind::async},        // hashes a runtime build
    {"verify_runtime_candidate", CommandKind::async},                 // hashes a runtime build
    {"cancel_pinned_v110_lab_preview", CommandKind::main_thread},
    {"stage_pinned_v110_lab_preview", CommandKind::async},  // hashes a runtime build
    {"hf_search_models", CommandKind::async},
    {"hf_list_ggufs", CommandKind::async},
    {"hf_get_gguf_context", CommandKind::async},
    {"hf_download_gguf", CommandKind::async},
    {"preflight_pinned_v110_lab_activation", CommandKind::async},
    // Decision and vision.
    {"get_decision_settings", CommandKind::main_thread},
    {"set_decision_settings", CommandKind::main_thread},
    {"choose_decision_assets", CommandKind::async},
    {"get_decision_status", CommandKind::async},
    {"test_decision_engine", CommandKind::async},
    {"get_vl_config", CommandKind::async},
    {"save_vl_config", CommandKind::async},
    {"list_vl_models", CommandKind::async},
    // The self-update.
    {"get_windows_update_status", CommandKind::main_thread},
    {"check_windows_update", CommandKind::async},
    {"install_windows_update", CommandKind::async},
}};

}  // namespace vellumo::core
