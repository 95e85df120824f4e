/*
 * Walks a log text from the top and copies out the first line that holds one of a fixed set of
 * failure phrases, or answers none.
 */
#include "engine/process/engine_failure_line.h"

#include <algorithm>
#include <array>

namespace vellumo::engine {

namespace {

// Matching is case-sensitive, so "failed to allocate" and "Failed to allocate" both need an entry.
constexpr std::array<std::string_view, 10> kFailurePatterns{
    "failed to open GGUF",   "out of memory",       "failed to allocate", "CUDA error",
    "error loading model",   "bad_alloc",           "Failed to allocate", "unknown argument",
    "unrecognized argument", "model loading failed"};

bool names_a_failure(std::string_view line) {
  return std::ranges::any_of(kFailurePatterns,
                             [line](std::string_view pattern) { return line.contains(pattern); });
}

}  // namespace

std::optional<std::string> classify_engine_failure_line(std::string_view log_text) {
  while (!log_text.empty()) {
    const auto end = log_text.find('\n');
    std::string_view line = log_text.substr(0, end);
    // The view loses only its line ending; "bad_alloc\r\n" is answered as "bad_alloc".
    if (end != std::string_view::npos && line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (names_a_failure(line)) {
      return std::string(line);
    }
    if (end == std::string_view::npos) {
      break;
    }
    log_text.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace vellumo::engine
