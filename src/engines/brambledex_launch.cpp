/*
 * Gathers what a runner start needs and stops at the first failure, whose text becomes the answer.
 * The steps run in a fixed order: installed files, saved model, credentials, log. The selected
 * model is stored in the runtime state before the credentials and the log are made, so a failure
 * in those later steps leaves the new selection in place. The log is reset last, so an earlier
 * refusal does not touch the previous run's log. Both credentials go into the runner's environment
 * and back to the caller, so the two sides hold the same values.
 */
#include "engines/brambledex_launch.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/hashing.h"
#include "core/diagnostic_file.h"
#include "core/runtime_state.h"
#include "core/settings/app_paths.h"
#include "core/settings/path_text.h"
#include "decision/decision_settings_store.h"
#include "engine/model_files/gguf_model_check.h"
#include "engine/model_files/model_file_info.h"
#include "engine/model_files/mtp_model_files.h"
#include "engines/brambledex_log_path.h"
#include "engines/engine_install_settings.h"

namespace vellumo::engines {

namespace {

namespace fs = std::filesystem;

// Filled only after both paths were found to be regular files.
struct RunnerFiles {
  fs::path interpreter;
  fs::path script;
};

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
bool names_regular_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// Reads the install settings once, so the script and the interpreter come from the same record.
Result<RunnerFiles> find_runner_files() {
  const auto settings = load_engine_install_settings();
  const fs::path script =
      application_resource_dir(settings) / "brambledex" / "scripts" / "run-brambledex-desktop.py";
  auto interpreter = runner_interpreter_path(settings);
  if (!interpreter) return fail(std::move(interpreter.error()));
  if (!names_regular_file(script) || !names_regular_file(*interpreter)) {
    return fail("Installed BrambleDex runner or Python 3.13 missing");
  }
  return RunnerFiles{.interpreter = std::move(*interpreter), .script = script};
}

// The trimmed text of selected-model.txt; none when it has no path or does not exist.
Result<std::optional<std::string>> read_model_selection() {
  const auto file = core::selected_model_path_file();
  std::error_code error;
  if (!file || !fs::exists(*file, error)) {
    return std::nullopt;
  }
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) {
    const std::error_code why(errno, std::generic_category());
    return fail("Cannot read model selection: " + why.message());
  }
  const std::string content = text.str();
  constexpr const char* kSpace = " \t\r\n\f\v";
  const auto first = content.find_first_not_of(kSpace);
  // Reached by a file that holds only whitespace; it is refused, whereas a file that does not
  // exist means no selection.
  if (first == std::string::npos) {
    return fail("Saved model selection is empty; choose a GGUF again");
  }
  // For "  a.gguf\r\n" the first kept index is 2 and the last is 7, so 7 - 2 + 1 = 6 characters
  // remain: "a.gguf".
  return content.substr(first, content.find_last_not_of(kSpace) - first + 1);
}

// The model checks in their order, then the file becomes the selected model.
Result<void> select_model_file(core::RuntimeState& state, const fs::path& path) {
  // A warning counts as a refusal here: its text ends the start.
  if (auto warning = engine::mtp_file_warning(path)) return fail(std::move(*warning));
  if (auto valid = engine::validate_gguf_model(path); !valid) return fail(std::move(valid.error()));
  auto info = engine::model_file_info(path);
  if (!info) return fail(std::move(info.error()));
  // Comes after the checks, so a refused file leaves the earlier selection as it was.
  if (!state.selected_model.set(std::move(*info))) return fail("Model state lock failed");
  return {};
}

// The two secrets of one launch, drawn separately and never equal when make_credentials()
// succeeds.
struct Credentials {
  std::string desktop;
  std::string maintenance;
};

Result<Credentials> make_credentials() {
  auto desktop = random_secret_hex();
  if (!desktop) return fail(std::move(desktop.error()));
  auto maintenance = random_secret_hex();
  if (!maintenance) return fail(std::move(maintenance.error()));
  // One value must not serve both roles, so an equal pair ends the start; there is no second draw.
  if (*desktop == *maintenance) return fail("Maintenance credential collision");
  return Credentials{std::move(*desktop), std::move(*maintenance)};
}

// Hands out the path only once the old log has been rotated and reset; if that fails, the start
// ends before a runner could write over the earlier output.
Result<fs::path> fresh_runner_log() {
  auto log = brambledex_log_path();
  if (!log) return fail(std::move(log.error()));
  if (auto reset = core::rotate_and_reset_diagnostic_file(*log); !reset) {
    return fail("Cannot preserve previous engine log: " + reset.error());
  }
  return log;
}

// The runner's environment changes, applied in their documented order.
std::map<std::string, std::optional<std::string>> runner_environment(
    const Credentials& credentials, std::uint64_t slot_limit,
    std::optional<std::uint32_t> power_limit_w, const std::optional<fs::path>& model) {
  std::map<std::string, std::optional<std::string>> env;
  env["VELLUMO_BRAMBLEDEX_DESKTOP_KEY"] = credentials.desktop;
  env["VELLUMO_BRAMBLEDEX_MAINTENANCE_KEY"] = credentials.maintenance;
  env["VELLUMO_BRAMBLEDEX_SLOT_LIMIT"] = std::to_string(slot_limit);
  // This key and the idle-seconds key start without a value and get one below only when there is
  // something to pass, so the map holds the same six keys at each launch.
  env["VELLUMO_BRAMBLEDEX_MODEL_PATH"] = std::nullopt;
  env["VELLUMO_DECISION_VISION_IDLE_SECONDS"] = std::nullopt;
  // A limit of 150 is passed as "150"; no limit is passed as the word "min".
  env["VELLUMO_BRAMBLEDEX_POWER_LIMIT_W"] =
      power_limit_w ? std::to_string(*power_limit_w) : std::string("min");
  if (model) {
    env["VELLUMO_BRAMBLEDEX_MODEL_PATH"] = core::path_to_utf8_lossy(*model);
  }
  if (const auto idle = decision::current_decision_settings().vision_idle_seconds) {
    env["VELLUMO_DECISION_VISION_IDLE_SECONDS"] = std::to_string(*idle);
  }
  return env;
}

}  // namespace

Result<BrambleDexLaunch> prepare_brambledex_launch(core::RuntimeState& state,
                                                   std::uint64_t slot_limit,
                                                   std::optional<std::uint32_t> power_limit_w) {
  auto files = find_runner_files();
  if (!files) return fail(std::move(files.error()));
  auto selection = read_model_selection();
  if (!selection) return fail(std::move(selection.error()));
  std::optional<fs::path> model;
  // Without a saved selection the start goes on with no model path and leaves the state's selected
  // model alone.
  if (*selection) {
    model = core::path_from_utf8(**selection);
    if (auto selected = select_model_file(state, *model); !selected) {
      return fail(std::move(selected.error()));
    }
  }
  auto credentials = make_credentials();
  if (!credentials) return fail(std::move(credentials.error()));
  auto log = fresh_runner_log();
  if (!log) return fail(std::move(log.error()));
  // Python's -u turns off output buffering, so lines reach the log as they are written; -B writes
  // no bytecode files and -S skips the site module. Both output streams name the same file, which
  // keeps errors beside the progress lines.
  platform::ProcessSpec spec{
      .program = files->interpreter,
      .args = {"-S", "-B", "-u", core::path_to_utf8_lossy(files->script)},
      .env = runner_environment(*credentials, slot_limit, power_limit_w, model),
      .stdin_mode = platform::StreamMode::pipe,
      .stdout_mode = platform::StreamMode::file,
      .stderr_mode = platform::StreamMode::file,
      .stdout_file = *log,
      .stderr_file = *log};
  // The environment already holds its own copies of the credentials, so they can be moved out
  // here; moving them before the spec was built would have passed emptied strings to the runner.
  return BrambleDexLaunch{.spec = std::move(spec),
                          .desktop_credential = std::move(credentials->desktop),
                          .maintenance_credential = std::move(credentials->maintenance)};
}

}  // namespace vellumo::engines
