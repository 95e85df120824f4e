#pragma once
// Whether a plan is a batch recovery: one that archived completed work of the model itself
// (its first archived message is an assistant message, or it left a conversation record group
// in the request) rather than whole user turns. Such plans commit nothing to disk recall.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "context/planner/sliding_plan.h"

namespace vellumo::context {

// The text every conversation record group starts with.
inline constexpr std::string_view kRecordGroupPrefix =
    "[Vellumo historical conversation record group: ";

// False when `plan` archived nothing; otherwise true when its first archived message has role
// "assistant" or its request holds an assistant message whose string content begins with
// kRecordGroupPrefix. Pure.
bool plan_is_batch_recovery(const SlidingPlan& plan);

// Whether one of `archived` is an assistant message whose "content" is present, not null and
// not the empty string. Pure.
bool archived_assistant_content(const std::vector<IndexedMessage>& archived);

}  // namespace vellumo::context
