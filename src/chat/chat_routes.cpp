#include "chat/chat_routes.h"

#include <string>
#include <utility>

#include "core/backend_config.h"
#include "chat/openai_request_handler.h"

namespace vellumo::gateway {

void add_chat_routes(Router& router, std::shared_ptr<core::RuntimeState> state,
                     boost::asio::any_io_executor blocking, const Timing& timing) {
  for (const auto& entry : core::kEndpointKindNames) {
    const core::EndpointKind kind = entry.first;
    router.add(http::verb::post, "/v1/" + std::string(entry.second),
               [state, blocking, timing,
                kind](HttpRequest request) -> boost::asio::awaitable<Response> {
                 std::string peer = request.peer_ip();
                 co_return co_await handle_openai_request(state, kind, std::move(request.headers),
                                                          std::move(peer),
                                                          std::move(request.body), blocking,
                                                          timing);
               });
  }
}

}  // namespace vellumo::gateway
