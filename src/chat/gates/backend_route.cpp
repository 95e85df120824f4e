/*
 * Compares a request's backend snapshot with the configuration in force and brings base URLs into
 * one form for joining and matching. Each comparison runs inside a single read callback, so the
 * fields it looks at belong to the same moment.
 */
#include "chat/gates/backend_route.h"

#include <fmt/format.h>

#include "core/runtime_state.h"
#include "base/utf8.h"

namespace vellumo::chat {

bool backend_mode_key_unchanged(const core::RuntimeState& state,
                                const core::BackendConfig& snapshot) {
  return state.backend_config
      .read([&snapshot](const core::BackendConfig& current) {
        return current.mode == snapshot.mode && current.api_key == snapshot.api_key;
      })
      .value_or(false);
}

bool backend_route_unchanged(const core::RuntimeState& state,
                             const core::BackendConfig& snapshot) {
  return state.backend_config
      .read([&snapshot](const core::BackendConfig& current) {
        // URLs are compared as stored, without trimming, so even an added trailing "/" counts as a
        // change.
        return current.mode == snapshot.mode && current.base_url == snapshot.base_url &&
               current.api_key == snapshot.api_key;
      })
      .value_or(false);
}

bool is_managed_engine_base(std::string_view base_url, std::uint16_t engine_port) {
  return trim_trailing_slashes(base_url) == fmt::format("http://127.0.0.1:{}/v1", engine_port);
}

std::string trim_trailing_slashes(std::string_view text) {
  // White space goes first, since a trailing blank would hide the slashes from ends_with.
  std::string_view trimmed = trim_unicode_whitespace(text);
  while (trimmed.ends_with('/')) {
    trimmed.remove_suffix(1);
  }
  return std::string(trimmed);
}

}  // namespace vellumo::chat
