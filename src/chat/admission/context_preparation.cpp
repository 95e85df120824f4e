/*
 * Chains the admission steps into stage coroutines that share one ChatRequest and return either an
 * empty success or the refusal that ends the request. Within a stage, a refusal goes back
 * unchanged and the steps after it do not run. Stages also pass results through the request
 * itself: a token count left by planning is reused by exact admission.
 */
#include "chat/admission/context_preparation.h"

#include "chat/admission/context_planning.h"
#include "chat/admission/decision_routing.h"
#include "chat/admission/exact_context_admission.h"
#include "chat/admission/generation_checks.h"
#include "chat/admission/resource_wait.h"
#include "chat/gates/local_model_check.h"
#include "chat/rewriting/language_policy_injection.h"
#include "chat/vision/vision_context_stage.h"
#include "core/settings/backend_config.h"

namespace vellumo::chat {

boost::asio::awaitable<StageResult<>> wait_for_resources_and_route(ChatRequest& request) {
  StageResult<> waited = co_await wait_for_brambledex_resources(request);
  if (!waited) {
    co_return waited;
  }
  co_return co_await route_with_cognitive_router(request);
}

boost::asio::awaitable<StageResult<>> prepare_vision_context(ChatRequest& request) {
  StageResult<> described = co_await run_vision_context(request);
  // A sliding request is given the policy by context planning, before the planner counts it.
  if (described && !request.sliding_active &&
      request.backend.mode == core::BackendMode::brambledex) {
    // Rewrites request.body in place; a refused vision step skips it because the request ends
    // there.
    inject_language_policy(request.language.reasoning, request.language.response, request.body);
  }
  co_return described;
}

boost::asio::awaitable<StageResult<>> plan_request_context(ChatRequest& request) {
  co_return co_await plan_sliding_context(request);
}

boost::asio::awaitable<StageResult<>> admit_exact_context(ChatRequest& request) {
  // Tested before counting, so a model that changed during planning is answered without a token
  // count.
  if (auto unchanged = check_local_model_after_planning(request); !unchanged) {
    co_return unchanged;
  }
  StageResult<> admitted = co_await admit_by_exact_count(request);
  if (!admitted) {
    co_return admitted;
  }
  // Comes last because the count can suspend, and a cancellation or an engine change may happen in
  // that time.
  co_return co_await check_before_generation(request);
}

}  // namespace vellumo::chat
