#pragma once
// Where a caller reaches the decision provider.
#include <optional>
#include <string>

namespace vellumo::decision {

// The provider a user runs themselves when the application does not manage one.
inline constexpr const char* kUnmanagedProviderUrl = "http://127.0.0.1:18471";

struct DecisionEndpoint {
  std::string base_url;                  // "http://127.0.0.1:<port>", no trailing slash
  std::optional<std::string> child_key;  // the managed launch's bearer key; none unmanaged

  bool operator==(const DecisionEndpoint&) const = default;
};

}  // namespace vellumo::decision
