#pragma once
// The output limit a request asks for.
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace vellumo::gateway {

// The first of "max_completion_tokens", "max_tokens", "max_output_tokens" of the object `body`
// that holds an integer greater than 0; negative, fractional and non-number values are
// skipped. None without one. Pure.
std::optional<std::uint64_t> requested_output_limit(const nlohmann::json& body);

}  // namespace vellumo::gateway
