/*
 * Looks up one effort place in a request body, using one template for both const and mutable
 * bodies so that the two public overloads follow the same rules.
 */
#include "chat/rewriting/reasoning_effort_places.h"

namespace vellumo::chat {

namespace {

// `Json` is nlohmann::json, const or not.
template <class Json>
Json* object_member(Json& holder, std::string_view name) {
  // This covers both the body and a holder of another type: with "reasoning": "high", the place
  // "reasoning"."effort" gives null.
  if (!holder.is_object()) {
    return nullptr;
  }
  const auto member = holder.find(name);
  return member == holder.end() ? nullptr : &*member;
}

template <class Json>
Json* member_at(Json& body, const ReasoningEffortPlace& place) {
  // An empty holder name means that the member sits directly in the body.
  Json* holder = place.holder.empty() ? &body : object_member(body, place.holder);
  return holder == nullptr ? nullptr : object_member(*holder, place.name);
}

}  // namespace

nlohmann::json* reasoning_effort_at(nlohmann::json& body, const ReasoningEffortPlace& place) {
  return member_at(body, place);
}

const nlohmann::json* reasoning_effort_at(const nlohmann::json& body,
                                          const ReasoningEffortPlace& place) {
  return member_at(body, place);
}

}  // namespace vellumo::chat
