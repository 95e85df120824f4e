#pragma once
// A small client of the browser engine's DevTools endpoint (QTWEBENGINE_REMOTE_DEBUGGING), for
// tests that look into the real window's page.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace vellumo::testing {

// The DevTools targets (GET /json/list on 127.0.0.1:`port`): an array of objects with "type",
// "url", "title" and "webSocketDebuggerUrl". Throws when the endpoint cannot be reached or
// does not answer a JSON array.
nlohmann::json devtools_targets(std::uint16_t port);

// Evaluates the JavaScript `expression` in the page target `target_id` (its "id" in the target
// list) over the DevTools endpoint on 127.0.0.1:`port`, waiting for a promise to settle, and
// answers its value as JSON. Throws when the connection fails or the expression throws.
nlohmann::json evaluate_in_page(std::uint16_t port, const std::string& target_id,
                                const std::string& expression);

}  // namespace vellumo::testing
