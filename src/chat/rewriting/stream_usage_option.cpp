#include "chat/rewriting/stream_usage_option.h"

#include "core/backend_config.h"
#include "chat/gates/managed_engine_route.h"

namespace vellumo::gateway {

void request_stream_usage(ChatRequest& request) {
  const bool usage_backend = is_managed_engine_mode(request.backend.mode) ||
                             request.backend.mode == core::kBrambleDexMode;
  if (!request.stream || !usage_backend || !request.body.is_object()) {
    return;
  }
  nlohmann::json& options = request.body["stream_options"];
  if (options.is_null()) {
    options = nlohmann::json::object();
  }
  if (options.is_object() && !options.contains("include_usage")) {
    options["include_usage"] = true;
  }
}

}  // namespace vellumo::gateway
