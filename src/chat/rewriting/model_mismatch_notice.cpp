/*
 * Builds a warning text when the requested model and the last launched one differ, and logs it
 * only if it is not already the stored notice. The text itself serves as the memory of what was
 * reported, so a change of either name makes a new warning. The state is reached through read and
 * write callbacks, whose empty result is treated as nothing to report.
 */
#include "chat/rewriting/model_mismatch_notice.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "chat/chat_stage.h"
#include "chat/intake/last_launch_facts.h"
#include "core/runtime_state.h"
#include "engine/model_files/same_model_identity.h"

namespace vellumo::chat {

namespace {

using Notice = std::optional<std::string>;

// The file name of the last launch request's model; none without one (or without a name).
Notice served_model_name(const core::RuntimeState& state) {
  auto served =
      state.last_model.read([](const std::optional<engine::LoadedModelRequest>& last) -> Notice {
        if (!last) {
          return std::nullopt;
        }
        const std::string_view name = model_file_name(last->model_path);
        // The view points into the stored request, so the name is copied into a string before the
        // callback ends.
        return name.empty() ? Notice() : Notice(std::string(name));
      });
  return std::move(served).value_or(std::nullopt);
}

Notice mismatch_text(const std::string& request_model, const Notice& served) {
  if (!served || engine::same_model_identity(*served, request_model)) {
    return std::nullopt;
  }
  return fmt::format(
      "Client requested {0} but the engine is serving {1}; the reply comes from {1}. Load {0} "
      "in Vellumo if that is not what you want.",
      request_model, *served);
}

// Stores `text` as the notice; true when it is a new mismatch to report.
bool replace_notice(core::RuntimeState& state, const Notice& text) {
  auto is_new = state.model_notice.write([&](Notice& notice) {
    // The comparison must come before the assignment, which would make both equal. An empty `text`
    // is never new but is still stored, so the same mismatch warns again after a matching request.
    // Requests alternating between two mismatched models warn each time.
    const bool differs = text && notice != text;
    notice = text;
    return differs;
  });
  return is_new.value_or(false);
}

}  // namespace

void note_model_mismatch(const ChatRequest& request) {
  const Notice text = mismatch_text(request.model, served_model_name(*request.state));
  if (!replace_notice(*request.state, text)) {
    return;
  }
  // `text` holds a value here, since replace_notice answers true only for a non-empty one.
  auto entry = request_entry(request, core::LogLevel::warning, "model_mismatch", *text);
  entry.model = request.model;
  log_request_event(request, std::move(entry));
}

}  // namespace vellumo::chat
