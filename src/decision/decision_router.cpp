// The decision routes as a router of the local API, and the body extraction of POST.
#include <string>
#include <utility>

#include "base/json_input.h"
#include "core/ascii_case.h"
#include "core/runtime_state.h"
#include "decision/decision_client.h"
#include "decision/decision_routes.h"

namespace vellumo::decision {

namespace {

// "application/json", parameters after ";" allowed, letters in any case.
bool is_json_content_type(std::string_view value) {
  // Without a ";" find gives npos and substr keeps the whole text. " Application/JSON ;
  // charset=utf-8" is cut to " Application/JSON ", trimmed at both ends and then matches.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  return core::equals_ignoring_ascii_case(value, "application/json");
}

// The body as JSON, or the server's plain-text refusal.
std::variant<nlohmann::json, api::CompleteResponse> extract_json(const api::HttpRequest& request) {
  const auto content_type = request.headers.find(http::field::content_type);
  // The header is judged before the body is parsed, so a wrong type with a broken body is answered
  // 415, not 400.
  if (content_type == request.headers.end() || !is_json_content_type(content_type->value())) {
    return api::plain_text_response(http::status::unsupported_media_type,
                                    "Expected request with `Content-Type: application/json`");
  }
  auto body = parse_json_input(request.body);
  if (!body) {
    return api::plain_text_response(http::status::bad_request,
                                    "Failed to parse the request body as JSON: " + body.error());
  }
  return std::move(*body);
}

}  // namespace

MainActivitySource main_activity_source(std::shared_ptr<core::RuntimeState> state) {
  // The lambda owns a share of the state, so the state lives as long as any copy of the source.
  // The pointer must not be null, as each call dereferences it.
  return [state = std::move(state)] { return state->main_activity(); };
}

api::Router decision_router(std::shared_ptr<core::RuntimeState> state) {
  MainActivitySource activity = main_activity_source(std::move(state));
  api::Router router("decision", kDecisionBodyLimit);
  // A coroutine lambda's captures stay in the lambda object, not in the coroutine frame, so the
  // stored handler must outlive its running calls.
  router.add(http::verb::get, "/v1/vellumo/decision/health",
             [activity](api::HttpRequest) -> boost::asio::awaitable<api::Response> {
               // Health gets one reading of the activity, while POST below gets the source itself
               // and can read it again between its steps.
               co_return co_await decision_health(activity());
             });
  router.add(http::verb::post, "/v1/systemone",
             [activity](api::HttpRequest request) -> boost::asio::awaitable<api::Response> {
               auto body = extract_json(request);
               // A refusal returns before systemone_call is entered.
               if (auto* refusal = std::get_if<api::CompleteResponse>(&body)) {
                 co_return std::move(*refusal);
               }
               co_return co_await systemone_call(std::get<nlohmann::json>(std::move(body)),
                                                 activity);
             });
  return router;
}

}  // namespace vellumo::decision
