/*
 * Turns the text of a resource guard into the 503 answer for the client, deriving a stable error
 * code from the text's prefix and adding Retry-After for the two conditions expected to pass soon.
 */
#include "chat/admission/resource_guard_response.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "chat/gateway_error.h"
#include "api/json_response.h"

namespace vellumo::chat {

namespace {

std::string_view guard_code(std::string_view guard_text) {
  // Without a colon find gives npos, and substr then keeps the whole text.
  const std::string_view prefix = guard_text.substr(0, guard_text.find(':'));
  constexpr std::array<std::string_view, 4> kOwnCodes{"GPU_UNSAFE", "GPU_COOLING",
                                                      "GPU_TELEMETRY_LOST",
                                                      "GPU_TELEMETRY_PAUSED"};
  for (const std::string_view code : kOwnCodes) {
    if (prefix == code) {
      // The views refer to string literals, so the result outlives this local array.
      return code;
    }
  }
  if (prefix.starts_with("OWNERSHIP_") || prefix.starts_with("PROXY_")) {
    return "RUNTIME_GUARD_BLOCKED";
  }
  return "RAM_PRESSURE";
}

}  // namespace

api::CompleteResponse resource_guard_response(std::string_view guard_text) {
  const std::string_view code = guard_code(guard_text);
  nlohmann::json error;
  error["message"] = std::string(guard_text);
  error["type"] = "vellumo_error";
  error["code"] = std::string(code);
  error["phase"] = "admission_paused";
  nlohmann::json body;
  body["error"] = std::move(error);
  api::CompleteResponse answer = api::json_response(http::status::service_unavailable, body);
  // The RAM case compares the full text, so another text starting with "RAM_PRESSURE:" gets the
  // same code but no Retry-After.
  if (code == "GPU_COOLING" || guard_text == kRamRecoveryReason) {
    answer = with_retry_after(std::move(answer), "5");
  }
  return answer;
}

}  // namespace vellumo::chat
