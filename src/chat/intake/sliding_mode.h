#pragma once
// SlidingMode: how a client asks the gateway to manage a conversation's context, named by the
// request header x-vellumo-sliding. What each mode does to the context belongs to the context
// planner; the gateway validates the header and checks each mode's credentials.
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "base/error.h"

namespace vellumo::chat {

enum class SlidingMode : std::uint8_t {
  archive,          // "archive"
  adaptive,         // "adaptive"
  recall,           // "recall"
  disk_recall,      // "disk-recall": the client names the conversation with a recall key
  opencode_recall,  // "opencode-recall": OpenCode on the pinned local Qwen4 profile
  harness_recall,   // "harness-recall": an enrolled coding harness proves its session
};

// The mode's header text, e.g. "disk-recall".
std::string_view sliding_mode_name(SlidingMode mode);

// The mode whose header text is exactly `text` (case-sensitive); none for any other text.
std::optional<SlidingMode> sliding_mode_from_name(std::string_view text);

// The mode the request asks for; none without the header x-vellumo-sliding. Errors: "Ambiguous
// sliding mode" when the header occurs more than once; "x-vellumo-sliding must be archive,
// adaptive, recall, disk-recall, opencode-recall or harness-recall" for a value that is not
// one of the six texts (a value that is not visible ASCII counts as absent). Pure.
Result<std::optional<SlidingMode>> read_sliding_mode(const boost::beast::http::fields& headers);

}  // namespace vellumo::chat
