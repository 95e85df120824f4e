#pragma once
// What a BrambleDex start prepares before it launches the runner: the runner's command line,
// environment and streams, and the two credentials of the launch.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/process/process.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engines {

struct BrambleDexLaunch {
  platform::ProcessSpec spec;
  std::string desktop_credential;      // the bearer token of every request to the runner
  std::string maintenance_credential;  // the runner's maintenance protocol key
};

// In this order: the runner script (<resource folder>/brambledex/scripts/
// run-brambledex-desktop.py) and the interpreter of engine-install.json ("Local app directory
// unavailable"; "Installed BrambleDex runner or Python 3.13 missing" unless both are regular
// files); the saved model selection ("Cannot read model selection: <error>", "Saved model
// selection is empty; choose a GGUF again", the model file checks' texts), which becomes the
// selected model ("Model state lock failed"); the credentials ("Maintenance credential
// collision" when equal); the runner log rotated and created empty ("Cannot preserve previous
// engine log: <error>"). The command line is "<interpreter> -S -B -u <script>"; standard input
// is a pipe and both output streams go to the log. Blocking; the blocking pool.
Result<BrambleDexLaunch> prepare_brambledex_launch(core::RuntimeState& state,
                                                   std::uint64_t slot_limit,
                                                   std::optional<std::uint32_t> power_limit_w);

}  // namespace vellumo::engines
