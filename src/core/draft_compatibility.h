#pragma once
// The answer of check_draft_compatibility: whether a draft model can speed up the main model.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::core {

// JSON keys in this order: "compatible", "warning", "tokens".
struct DraftCompatibility {
  bool compatible = false;
  std::string warning;  // empty when there is nothing to warn about
  std::uint64_t tokens = 0;

  bool operator==(const DraftCompatibility&) const = default;
};

nlohmann::ordered_json draft_compatibility_json(const DraftCompatibility& answer);

}  // namespace vellumo::core
