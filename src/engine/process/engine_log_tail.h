#pragma once
// The last lines of an engine log, for the window's engine view and for a launch's failure
// cause.
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/commands/command_body.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::engine {

// The most a tail reads from the end of the log: 256 KiB.
inline constexpr std::uint64_t kEngineLogTailWindow = 262144;

// The last `lines` lines (clamped to 20..1000) of the log at `path`, joined with "\n" and
// without a final line feed. Only the last 256 KiB are read; when the file is longer, the
// window's partial first line (up to and including its first line feed) is dropped. Bytes
// that are not UTF-8 become U+FFFD; a "\r" ending a line is removed. A path that is not an
// existing file gives the empty text. Errors: "Cannot open llama-server log: <error>",
// "Cannot inspect llama-server log: <error>", "Cannot seek llama-server log: <error>",
// "Cannot read llama-server log: <error>" (also for the BrambleDex runner's log). Blocking
// file read; any thread.
Result<std::string> read_engine_log_tail(const std::filesystem::path& path, std::uint64_t lines);

// get_engine_log_tail {lines: unsigned integer}: the tail of the BrambleDex runner's log when
// the backend mode is "brambledex", else of llama-server's log. The mode is copied under the
// configuration's read lock, released before any file is touched. Errors: the argument's
// refusal, "Config lock failed", "Local app directory unavailable" (no data folder for the
// BrambleDex log), the private temporary folder's text (llama-server's log), and
// read_engine_log_tail's texts. Reads at most 256 KiB; runs on the caller's thread.
core::CommandAnswer get_engine_log_tail(core::RuntimeState& state, const nlohmann::json& args);

}  // namespace vellumo::engine
