#include "engine/load/test_backend.h"

#include "base/http_client/http_status_text.h"
#include "base/utf8.h"
#include "chat/gates/backend_route.h"
#include "core/runtime_state.h"

// GCC 12 reports a false mismatched-new-delete on Asio's allocation of this file's coroutine
// frames (awaitable_frame_base's operator new and delete do match).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellumo::engine {

boost::asio::awaitable<core::CommandAnswer> test_backend(core::RuntimeState& state, Timing timing) {
  const auto config = state.backend_config.get();
  if (!config) {
    co_return fail("Config lock failed");
  }
  HttpRequest request{.url = chat::trim_trailing_slashes(config->base_url) + "/models",
                      .timeout = timing.backend_test};
  const std::string_view key = trim_unicode_whitespace(config->api_key);
  if (!key.empty()) {
    request.bearer_token = std::string(key);
  }
  const auto response = co_await state.http->request(std::move(request));
  if (!response) {
    co_return fail("Backend connection failed: " + response.error());
  }
  if (!is_success_status(response->status)) {
    co_return fail("Backend returned HTTP " + http_status_text(response->status));
  }
  co_return nlohmann::ordered_json("Connected: " + config->base_url);
}

boost::asio::awaitable<core::CommandAnswer> test_backend_command(core::CommandContext& context,
                                                                 nlohmann::json) {
  return test_backend(context.state);
}

}  // namespace vellumo::engine

#pragma GCC diagnostic pop
