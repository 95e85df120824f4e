/*
 * Switches on usage reporting for streamed requests to the backends that take part, without
 * overriding what the client chose.
 */
#include "chat/rewriting/stream_usage_option.h"

#include "core/settings/backend_config.h"

namespace vellumo::chat {

void request_stream_usage(ChatRequest& request) {
  const bool usage_backend = is_managed_engine_mode(request.backend.mode.kind()) ||
                             request.backend.mode == core::BackendMode::brambledex;
  if (!request.stream || !usage_backend || !request.body.is_object()) {
    return;
  }
  // Indexing inserts null when the member is absent, so an absent and an explicit null value both
  // become an object below. A value of another type, such as a string, stays as it is.
  nlohmann::json& options = request.body["stream_options"];
  if (options.is_null()) {
    options = nlohmann::json::object();
  }
  if (options.is_object() && !options.contains("include_usage")) {
    options["include_usage"] = true;
  }
}

}  // namespace vellumo::chat
