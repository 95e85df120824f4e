#pragma once
// The languages the served model is told to reason and answer in.
#include <cstdint>

namespace vellumo::chat {

// In JSON the string of its name: "auto", "th", "en" (indices 0, 1, 2).
enum class Language : std::uint8_t { auto_detect = 0, th = 1, en = 2 };

// One lives in RuntimeState behind its own read-write lock ("Language settings lock failed").
// JSON members in this order: "reasoning", "response". Default: reasoning Thai, response auto.
struct LanguagePolicy {
  Language reasoning = Language::th;
  Language response = Language::auto_detect;

  bool operator==(const LanguagePolicy&) const = default;
};

}  // namespace vellumo::chat
