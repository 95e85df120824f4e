/*
 * Runs the context stages of a request: the vision stage passes on the outcome of
 * run_sliding_vision_context, while the other three answer nullopt at once, which refuses nothing.
 */
#include "gateway/context_preparation.h"

#include "gateway/vision_context_stage.h"

namespace vellumo::gateway {

boost::asio::awaitable<StageOutcome> wait_for_resources_and_route(ChatRequest&) {
  co_return std::nullopt;
}

boost::asio::awaitable<StageOutcome> prepare_vision_context(ChatRequest& request) {
  co_return co_await run_sliding_vision_context(request);
}

boost::asio::awaitable<StageOutcome> plan_request_context(ChatRequest&) {
  co_return std::nullopt;
}

boost::asio::awaitable<StageOutcome> admit_exact_context(ChatRequest&) {
  co_return std::nullopt;
}

}  // namespace vellumo::gateway
