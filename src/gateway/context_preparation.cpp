#include "gateway/context_preparation.h"

namespace vellumo::gateway {

boost::asio::awaitable<StageOutcome> wait_for_resources_and_route(ChatRequest&) {
  co_return std::nullopt;
}

boost::asio::awaitable<StageOutcome> prepare_vision_context(ChatRequest&) {
  co_return std::nullopt;
}

boost::asio::awaitable<StageOutcome> plan_request_context(ChatRequest&) {
  co_return std::nullopt;
}

boost::asio::awaitable<StageOutcome> admit_exact_context(ChatRequest&) {
  co_return std::nullopt;
}

}  // namespace vellumo::gateway
