#pragma once
// Driving a web page of the shell's tests: waiting for its load and running script in it.
#include <string>

#include <nlohmann/json.hpp>

class QWebEnginePage;

namespace vellumo::testing {

// Runs the event loop until `page` has finished loading; whether the load succeeded. A load that
// does not end within a minute (a liveness bound only) counts as failed.
bool wait_for_load(QWebEnginePage& page);

// Runs `expression` in the page's main world and answers its value, read back as JSON (through
// JSON.stringify; a promise is awaited first). Runs the event loop meanwhile; null when no
// answer comes within a minute.
nlohmann::json evaluate(QWebEnginePage& page, const std::string& expression);

}  // namespace vellumo::testing
