#include "chat/archive_continuation_error.h"

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace vellumo::chat {

std::string archive_continuation_error(std::string_view message, std::string_view code) {
  const std::string_view type =
      code == kArchiveContinuationFailed ? "invalid_request_error" : "server_error";
  // Member order code, message, type: the keys' byte order, which nlohmann::json keeps.
  const nlohmann::json event{
      {"error", {{"code", code}, {"message", message}, {"type", type}}}};
  return "data: " + to_compact(event) + "\n\ndata: [DONE]\n\n";
}

}  // namespace vellumo::chat
