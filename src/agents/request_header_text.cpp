#include "agents/request_header_text.h"

#include "base/http_headers.h"

namespace vellumo::agents {

std::optional<std::string> readable_header(const RequestHeaders& headers, std::string_view name) {
  // find() answers the first of several fields with the same name.
  const auto field = headers.find(name);
  if (field == headers.end()) {
    return std::nullopt;
  }
  const auto value = field->value();
  return header_value_str(std::string_view(value.data(), value.size()));
}

bool has_header(const RequestHeaders& headers, std::string_view name) {
  return headers.find(name) != headers.end();
}

}  // namespace vellumo::agents
