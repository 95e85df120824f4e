/*
 * Turns the query pairs of a log request into a LogsQuery, copies the matching entries out of the
 * in-memory ring and answers them as JSON; a second handler empties the ring. Parsing stops at the
 * first refused pair, so a bad query never reaches the ring. Filtering runs inside the lock
 * callback, while the cut to the limit and the JSON conversion work on the copies afterwards. The
 * filter holds a reference to the parsed query, which therefore has to outlive it.
 */
#include "api/routes/logs_routes.h"

#include <algorithm>
#include <array>
#include <expected>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/json_response.h"
#include "base/utf8.h"
#include "core/inference_log/inference_log_commands.h"
#include "core/runtime_state.h"

namespace vellumo::api {

namespace {

// Doubles as the upper bound: a larger `limit` in the query is clamped down to this value.
constexpr std::uint64_t kDefaultLimit = 100;
constexpr std::string_view kQueryRefusal = "Failed to deserialize query string: ";

// The reason is one of the fixed texts of the refusal.
std::expected<std::uint64_t, std::string_view> parse_unsigned(std::string_view text) {
  if (text.empty()) {
    return std::unexpected("cannot parse integer from empty string");
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::unexpected("invalid digit found in string");
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before the multiplication, because unsigned arithmetic would wrap silently. The new
    // value fits exactly when value <= (max - digit) / 10: for digit 5 the bound is
    // 1844674407370955161, for digit 6 it drops to 1844674407370955160.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected("number too large to fit in target type");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Stores `value` into `field`; a key given twice is refused.
Result<void> set_text(std::optional<std::string>& field, std::string_view key,
                      const std::string& value) {
  if (field) {
    return fail("duplicate field `" + std::string(key) + "`");
  }
  field = value;
  return {};
}

// The duplicate check comes before parsing, so `limit=5&limit=x` is refused as a duplicate and not
// for its digits. A value that fails to parse leaves the field unset.
Result<void> set_unsigned(std::optional<std::uint64_t>& field, std::string_view key,
                          const std::string& value) {
  if (field) {
    return fail("duplicate field `" + std::string(key) + "`");
  }
  const auto number = parse_unsigned(value);
  if (!number) {
    return fail(std::string(number.error()));
  }
  field = *number;
  return {};
}

Result<void> read_pair(LogsQuery& query, const std::string& key, const std::string& value) {
  if (key == "level") return set_text(query.level, key, value);
  if (key == "q") return set_text(query.q, key, value);
  if (key == "limit") return set_unsigned(query.limit, key, value);
  if (key == "before") return set_unsigned(query.before, key, value);
  if (key == "since") return set_unsigned(query.since, key, value);
  // An unknown key succeeds without being recorded, so repeating one is no error either.
  return {};
}

// The query with its texts lower-cased once, for matching.
struct LogFilter {
  explicit LogFilter(const LogsQuery& query) : query(query) {
    if (query.level) level = to_lower_unicode(*query.level);
    if (query.q) q = to_lower_unicode(*query.q);
  }

  bool passes(const core::InferenceLogEntry& entry) const {
    // Both id bounds are exclusive: since=10 with before=13 leaves ids 11 and 12. These cheap
    // comparisons come first, so entries outside the range are dropped before any text is built
    // and lower-cased.
    if (query.since && entry.id <= *query.since) return false;
    if (query.before && entry.id >= *query.before) return false;
    if (level && to_lower_unicode(core::log_level_name(entry.level)) != *level) return false;
    // An empty `q` is found in every text and so filters nothing out.
    return !q || searchable_text(entry).find(*q) != std::string::npos;
  }

  // Request id, stage, level, model and message, joined by spaces, lower-cased.
  static std::string searchable_text(const core::InferenceLogEntry& entry) {
    // The views point into `entry` and are used only during this call. A missing model adds an
    // empty part, which leaves two spaces in a row. As the parts are joined, a search such as "api
    // success" can match across stage and level.
    const std::array<std::string_view, 5> parts = {
        entry.request_id, entry.stage, core::log_level_name(entry.level),
        entry.model ? std::string_view(*entry.model) : std::string_view{}, entry.message};
    std::string text(parts.front());
    for (const std::string_view part : std::span(parts).subspan(1)) {
      text += ' ';
      text += part;
    }
    return to_lower_unicode(text);
  }

  const LogsQuery& query;
  std::optional<std::string> level;
  std::optional<std::string> q;
};

// Expects the entries oldest first. With `since` the front is kept, so a client can go on from the
// last id it received without a gap; otherwise the newest entries are kept. For ids 1 to 5 and
// limit 2, since=0 gives 1 and 2, no `since` gives 4 and 5.
std::vector<core::InferenceLogEntry> keep_within_limit(std::vector<core::InferenceLogEntry> entries,
                                                       const LogsQuery& query) {
  const std::uint64_t limit = std::clamp<std::uint64_t>(query.limit.value_or(kDefaultLimit), 1,
                                                        kDefaultLimit);
  if (entries.size() <= limit) {
    return entries;
  }
  const auto cut = static_cast<std::ptrdiff_t>(limit);
  if (query.since) {
    entries.erase(entries.begin() + cut, entries.end());
  } else {
    entries.erase(entries.begin(), entries.end() - cut);
  }
  return entries;
}

}  // namespace

Result<LogsQuery> parse_logs_query(const Params& query) {
  LogsQuery parsed;
  for (const auto& [key, value] : query.entries()) {
    if (auto read = read_pair(parsed, key, value); !read) {
      return fail(std::string(kQueryRefusal) + read.error());
    }
  }
  return parsed;
}

CompleteResponse logs_handler(core::RuntimeState& state, const HttpRequest& request) {
  const auto query = parse_logs_query(request.query);
  if (!query) {
    return plain_text_response(http::status::bad_request, query.error());
  }
  const LogFilter filter(*query);
  // The callback returns owned copies, so nothing refers to the ring once the lock is released.
  auto matching = state.inference_log.with([&](const core::InferenceLogRing& ring) {
    std::vector<core::InferenceLogEntry> copies;
    std::ranges::copy_if(ring.entries(), std::back_inserter(copies),
                         [&](const auto& entry) { return filter.passes(entry); });
    return copies;
  });
  if (!matching) {
    return plain_text_response(http::status::internal_server_error, matching.error());
  }
  // Without any key the whole ring is answered, however long. One key is enough to bring in the
  // limit: `level` alone still cuts the answer to 100 entries.
  if (!query->empty()) {
    *matching = keep_within_limit(std::move(*matching), *query);
  }
  nlohmann::ordered_json body = nlohmann::ordered_json::array();
  for (const core::InferenceLogEntry& entry : *matching) {
    body.push_back(core::inference_log_entry_json(entry));
  }
  return json_response(http::status::ok, body);
}

CompleteResponse clear_logs_handler(core::RuntimeState& state) {
  if (auto cleared = core::clear_inference_logs(state, nlohmann::json::object()); !cleared) {
    return plain_text_response(http::status::internal_server_error, cleared.error());
  }
  return CompleteResponse{http::status::no_content, {}, {}};
}

}  // namespace vellumo::api
