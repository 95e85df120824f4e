#pragma once
// The command line of the test engine: its own flags, plus the llama-server flags that change
// what it answers. Every other flag of the real server's --help is accepted and ignored, so that
// the engine host can start the test engine with the command line it builds for the real
// server; any other flag is refused as the real server refuses it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"

namespace vellumo::fake_engine {

struct Options {
  std::uint16_t port = 0;                              // --port N; 0 picks an ephemeral port
  std::optional<std::filesystem::path> scenario_path;  // --scenario PATH
  std::optional<std::filesystem::path> record_path;    // --record PATH
  bool exit_on_stdin_eof = false;                      // --exit-on-stdin-eof
  // llama-server flags; each overrides the scenario's field of the same meaning.
  std::optional<std::string> model_path;                // -m, --model
  std::optional<std::string> alias;                     // -a, --alias
  std::optional<std::uint32_t> n_ctx;                   // -c, --ctx-size
  std::optional<std::uint32_t> slots;                   // -np, --parallel
  std::optional<std::string> api_key;                   // --api-key
  std::optional<std::filesystem::path> slot_save_path;  // --slot-save-path
  // The llama-server flag naming a file the engine log is appended to.
  std::optional<std::filesystem::path> log_file;  // --log-file
};

// Reads the arguments after the program name. A flag of the real server that the engine does
// not use is skipped together with its values. Errors: a flag the real server does not know,
// or any other token in place of a flag ("error: invalid argument: <token>"), an ignored flag
// without its values ("error while handling argument "<flag>": expected value for argument"),
// a used flag without its value ("Missing value for --port") or with a bad number ("Invalid
// value for --port: x").
Result<Options> parse_options(std::span<const std::string> args);

}  // namespace vellumo::fake_engine
