#include "chat/chat_routes.h"

#include <string>
#include <utility>

#include "chat/openai_request_handler.h"

namespace vellumo::gateway {

void add_chat_routes(Router& router, std::shared_ptr<core::RuntimeState> state,
                     boost::asio::any_io_executor blocking, const Timing& timing) {
  for (const char* kind : {"chat/completions", "completions", "responses"}) {
    router.add(http::verb::post, std::string("/v1/") + kind,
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
