#pragma once
// What a llama-server build supports, from its "--help" text. Builds differ in the options
// they accept, so the launch asks the build it is about to start.
//
// Thread model: the help text of each executable is asked for once per run and kept; the
// first caller for an executable runs it (blocking, on the blocking pool), later callers read
// the kept answer. Two first callers at the same moment may both run it; both keep the same
// answer.
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace vellumo::engine {

// The captured answer of "<executable> --help".
struct EngineHelp {
  std::string stdout_text;  // invalid UTF-8 replaced
  std::string stderr_text;  // invalid UTF-8 replaced
  bool exited_ok = false;   // the run ended with exit status 0

  // Standard output then standard error, without a separator.
  std::string joined() const { return stdout_text + stderr_text; }
};

// Runs `executable` with the single argument "--help" (standard input the null device, both
// outputs captured, hidden, 10-second deadline) the first time it is asked for that path, and
// keeps the answer. Error: the start failure's text (not kept, so a later call tries again), or
// "llama-server --help did not finish in time" (not kept either). Blocking.
Result<EngineHelp> engine_help(const std::filesystem::path& executable);

// True when the build lists "--split-mode", "--tensor-split" and "--fit-target" in its
// joined help text; false also when it cannot be started. Blocking.
bool probe_llama_server_flags(const std::filesystem::path& executable);

// The check before an MTP sidecar launch. Errors: "MTP requires an installed llama-server"
// without an executable, "Cannot verify MTP runtime: <why>" when its help cannot be run, and
// "Installed llama-server does not advertise MTP sidecar support; current model left
// unchanged." when the joined help lacks "draft-mtp" or "--spec-draft-model". Blocking.
Result<void> check_mtp_runtime(const std::optional<std::filesystem::path>& executable);

// "Cannot verify MTP runtime: <error>" for a failed help run; success passes through.
Result<void> mtp_runtime_verify_error(const Result<EngineHelp>& help);

// Forgets every kept answer (a new runtime was installed in place of the old one).
void forget_engine_help();

}  // namespace vellumo::engine
