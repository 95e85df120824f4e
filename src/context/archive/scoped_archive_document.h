#pragma once
// The full documents of the scoped archive: schema 1 holds the evicted and offloaded messages
// next to the original request, schema 2 (a request with images) names them by index only,
// since "original" already holds them with their images.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context/archive/archived_plan.h"

namespace vellumo::context {

// The full document for `original` (the parsed request): schema 2 when `with_images`, else 1.
// Offloaded messages of role "tool" and "assistant" go to the tool-result and historical
// reasoning keys; other roles to neither.
nlohmann::json full_archive_document(const nlohmann::json& original, const ArchivedPlan& plan,
                                     const std::vector<IndexedMessage>& offloaded,
                                     bool with_images);

// The positions of `pairs`, in order.
nlohmann::json indices_of(const std::vector<IndexedMessage>& pairs);

// The positions of the `offloaded` pairs whose message has role `role`, in order.
nlohmann::json offloaded_indices(const std::vector<IndexedMessage>& offloaded,
                                 std::string_view role);

}  // namespace vellumo::context
