#pragma once
// The decision engine's default provider script.
#include <filesystem>

namespace vellumo::decision {

// Records "<resource_dir>/decision/decision-pemdra-sm75.py" as the process-wide default
// provider script; the first call wins and later calls are ignored. The first step of the
// shell's setup hook, on the main thread; the shell skips it when it has no resource folder.
// Not built yet: records nothing.
void register_default_decision_script(const std::filesystem::path& resource_dir);

}  // namespace vellumo::decision
