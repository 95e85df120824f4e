#pragma once
// Which line of the engine log names why llama-server ended during a launch.
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::engine {

// The first line of `log_text` (lines end at "\n", a "\r" before it removed, a last line
// without "\n" counted too) that contains, case-sensitively, one of: "failed to open GGUF",
// "out of memory", "failed to allocate", "CUDA error", "error loading model", "bad_alloc",
// "Failed to allocate", "unknown argument", "unrecognized argument", "model loading failed".
// The line is returned whole and unchanged; the earliest matching line wins whatever pattern
// a later one holds. None when no line matches. Pure; any thread.
std::optional<std::string> classify_engine_failure_line(std::string_view log_text);

}  // namespace vellumo::engine
