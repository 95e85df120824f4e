/*
 * Runs the engine's --help and searches the text to learn which options that executable supports.
 * The answers are kept by path for the life of the process, so the split-flag probe and the MTP
 * check share one run. Replacing the executable at the same path calls for forget_engine_help(),
 * or the old answer goes on being used.
 */
#include "engine/process/engine_capability_probe.h"

#include <chrono>
#include <map>

#include "base/guarded.h"
#include "base/utf8.h"
#include "platform/process/process.h"

namespace vellumo::engine {

namespace {

constexpr std::chrono::seconds kHelpDeadline{10};

// The kept answers by executable path. Guarded by its own mutex, held only to look up or
// insert one answer, never while a help run is under way.
Guarded<std::map<std::filesystem::path, EngineHelp>>& kept_help() {
  static Guarded<std::map<std::filesystem::path, EngineHelp>> kept("Engine help lock failed");
  return kept;
}

std::optional<EngineHelp> kept_answer(const std::filesystem::path& executable) {
  auto found = kept_help().with([&](auto& answers) -> std::optional<EngineHelp> {
    const auto it = answers.find(executable);
    return it == answers.end() ? std::nullopt : std::optional(it->second);
  });
  // Two layers: the outer result fails when the lock is poisoned, the inner optional is empty when
  // nothing is kept. Both lead to a fresh run.
  return found ? *found : std::nullopt;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Failed starts and timeouts return before anything is kept, so the next call tries again. A run
// that ends with a bad exit code is kept, with exited_ok false. Two threads asking at once may
// both run the program; emplace() then leaves the first answer in place.
Result<EngineHelp> engine_help(const std::filesystem::path& executable) {
  if (auto kept = kept_answer(executable)) {
    return *kept;
  }
  platform::ProcessSpec spec{.program = executable, .args = {"--help"}};
  const auto output = platform::run_hidden_command(std::move(spec), kHelpDeadline);
  if (!output) {
    return fail(output.error().text);
  }
  if (output->timed_out) {
    return fail("llama-server --help did not finish in time");
  }
  EngineHelp help{.stdout_text = lossy_utf8(output->stdout_bytes),
                  .stderr_text = lossy_utf8(output->stderr_bytes),
                  .exited_ok = output->status.code == 0 && !output->status.signal};
  // A poisoned lock only loses the keeping; the answer stands.
  (void)kept_help().with([&](auto& answers) { answers.emplace(executable, help); });
  return help;
}

// A help run that fails counts as no support, and one missing flag of the three is enough for
// false.
bool probe_llama_server_flags(const std::filesystem::path& executable) {
  const auto help = engine_help(executable);
  if (!help) {
    return false;
  }
  const std::string text = help->joined();
  return contains(text, "--split-mode") && contains(text, "--tensor-split") &&
         contains(text, "--fit-target");
}

// Looks at whether the help text could be had, not at what it says; the options are searched for
// in check_mtp_runtime().
Result<void> mtp_runtime_verify_error(const Result<EngineHelp>& help) {
  if (!help) {
    return fail("Cannot verify MTP runtime: " + help.error());
  }
  return {};
}

Result<void> check_mtp_runtime(const std::optional<std::filesystem::path>& executable) {
  if (!executable) {
    return fail("MTP requires an installed llama-server");
  }
  const auto help = engine_help(*executable);
  if (auto verified = mtp_runtime_verify_error(help); !verified) {
    return verified;
  }
  // Both texts are needed: the "draft-mtp" type and the option that names the sidecar file.
  const std::string text = help->joined();
  if (!contains(text, "draft-mtp") || !contains(text, "--spec-draft-model")) {
    return fail(
        "Installed llama-server does not advertise MTP sidecar support; current model left "
        "unchanged.");
  }
  return {};
}

void forget_engine_help() {
  (void)kept_help().with([](auto& answers) { answers.clear(); });
}

}  // namespace vellumo::engine
