/*
 * Turns the raw body into request.body and separates the workload hint from it. take_in_body runs
 * the same parse inline or on the pool, and a refusal comes back as the stage's error after it has
 * been logged.
 */
#include "chat/intake/body_intake.h"

#include <utility>

#include "base/json_input.h"
#include "chat/gateway_error.h"
#include "chat/large_body_work.h"

namespace vellumo::chat {

std::optional<std::string> take_workload_hint(nlohmann::json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  const auto member = body.find("vellumo_workload");
  if (member == body.end()) {
    return std::nullopt;
  }
  // The string is copied out before the erase, which destroys the member and invalidates its
  // iterator.
  std::optional<std::string> hint;
  if (member->is_string()) {
    hint = member->get<std::string>();
  }
  body.erase(member);
  return hint;
}

StageResult<> parse_request_body(ChatRequest& request) {
  auto parsed = parse_json_input(request.raw_body);
  if (!parsed) {
    // Refers into `parsed`, which stays alive for both the log entry and the answer; request.body
    // is not touched on this path.
    const std::string& reason = parsed.error();
    auto entry = request_entry(request, core::LogLevel::error, "request",
                               "Rejected invalid JSON: " + reason);
    entry.status_code = 400;
    entry.elapsed_ms = elapsed_ms(request);
    log_request_event(request, std::move(entry));
    return std::unexpected(
        refuse(request.request_id, http::status::bad_request, "Invalid JSON: " + reason));
  }
  request.body = std::move(*parsed);
  // Must follow the move above, since it edits request.body in place; later stages then see a body
  // without the hint.
  request.workload = take_workload_hint(request.body);
  return {};
}

boost::asio::awaitable<StageResult<>> take_in_body(ChatRequest& request) {
  // The request is this coroutine's own and it waits for the work, so the work may change it
  // from the pool's thread.
  co_return co_await run_body_work(request, [&request] { return parse_request_body(request); });
}

}  // namespace vellumo::chat
