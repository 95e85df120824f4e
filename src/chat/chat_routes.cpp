#include "chat/chat_routes.h"

#include <string>
#include <utility>

#include "chat/openai_request_handler.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

void add_chat_routes(api::Router& router, std::shared_ptr<core::RuntimeState> state,
                     boost::asio::any_io_executor blocking, const Timing& timing) {
  for (const auto& entry : core::kEndpointKindNames) {
    const core::EndpointKind kind = entry.first;
    router.add(http::verb::post, "/v1/" + std::string(entry.second),
               [state, blocking, timing,
                kind](api::HttpRequest request) -> boost::asio::awaitable<api::Response> {
                 std::string peer = request.peer_ip();
                 co_return co_await handle_openai_request(state, kind, std::move(request.headers),
                                                          std::move(peer),
                                                          std::move(request.body), blocking,
                                                          timing);
               });
  }
}

}  // namespace vellumo::chat
