#pragma once
// Reading one streamed engine event for the relay. An engine sends an event per token, most of
// whose members (id, model, created, fingerprint, log probabilities) the relay never looks at:
// they are checked while parsing but never built into the tree, so each event costs one parse
// and a small tree.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vellumo::chat {

// Parses `payload` as parse_json_input() does (the same texts accepted and refused, nesting
// bounded by kMaxJsonDepth, a repeated key keeping its last value) but keeps, of an object,
// only the members the relay reads of an event, each of them whole: "choices" (of each of its
// object elements only "delta", "message", "text", "index" and "finish_reason"), "type",
// "delta", "usage", "timings", "error" and "vellumo_metrics". A document that is not an object
// is kept whole. Pure; any thread.
Result<nlohmann::json> parse_relay_event(std::string_view payload);

}  // namespace vellumo::chat
