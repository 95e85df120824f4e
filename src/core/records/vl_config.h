#pragma once
// Settings of the outside vision-language endpoint.
#include <string>

namespace vellumo::chat {

// One lives in RuntimeState behind its own read-write lock ("VL config lock failed"). JSON keys
// in this order: "enabled", "endpoint", "apiKey", "model". The default is disabled and empty.
struct VlConfig {
  bool enabled = false;
  std::string endpoint;  // as the user typed it; each user normalises it
  std::string api_key;   // bearer key; empty for none. Never logged, never stored in the clear
  std::string model;     // as the user typed it; each user trims it

  bool operator==(const VlConfig&) const = default;
};

}  // namespace vellumo::chat
