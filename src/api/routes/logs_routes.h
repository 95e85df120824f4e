#pragma once
// GET and DELETE /v1/vellumo/logs: reading the inference log with filters, and emptying it.
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "api/http_types.h"

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::api {

// The query of GET /v1/vellumo/logs; every key optional.
struct LogsQuery {
  std::optional<std::string> level;    // entries of this level, ignoring case
  std::optional<std::string> q;        // entries whose text holds it, ignoring case
  std::optional<std::uint64_t> limit;  // at most this many (100 when absent; 0 → 1; > 100 → 100)
  std::optional<std::uint64_t> before;  // entries with a smaller id
  std::optional<std::uint64_t> since;   // entries with a greater id; keeps the oldest when cut

  // True when none of the five keys was given.
  bool empty() const { return !level && !q && !limit && !before && !since; }
};

// Reads the query from its percent-decoded pairs; other keys are ignored. Error, the whole
// text of the 400 (plain-text) answer: "Failed to deserialize query string: " and the reason:
// "cannot parse integer from empty string", "invalid digit found in string", "number too large
// to fit in target type" for limit, before and since, or "duplicate field `<key>`".
Result<LogsQuery> parse_logs_query(const Params& query);

// GET: 200 with the matching entries as a JSON array, oldest first; no key given: the whole
// ring. The entries are copied under the log's lock and written after it is released.
// A query refused by parse_logs_query is answered 400 before the log is read; a poisoned
// log lock is answered 500 with its text.
CompleteResponse logs_handler(core::RuntimeState& state, const HttpRequest& request);

// DELETE: empties the ring and answers 204 with no body; ids go on from the last one.
// A poisoned log lock is answered 500 with its text.
CompleteResponse clear_logs_handler(core::RuntimeState& state);

}  // namespace vellumo::api
