/*
 * Reads the output limit of a request by trying three member names in a fixed order and taking the
 * first usable value.
 */
#include "chat/rewriting/requested_output_limit.h"

#include <array>
#include <string_view>

namespace vellumo::gateway {

std::optional<std::uint64_t> requested_output_limit(const nlohmann::json& body) {
  if (!body.is_object()) {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 3> kLimits{"max_completion_tokens", "max_tokens",
                                                    "max_output_tokens"};
  for (const std::string_view name : kLimits) {
    const auto member = body.find(name);
    // The JSON parser stores non-negative integers as unsigned, so -1 and 1.5 fail this test. A
    // zero is passed over as well: "max_completion_tokens" 0 with "max_tokens" 512 gives 512.
    if (member != body.end() && member->is_number_unsigned() &&
        member->get<std::uint64_t>() > 0) {
      return member->get<std::uint64_t>();
    }
  }
  return std::nullopt;
}

}  // namespace vellumo::gateway
