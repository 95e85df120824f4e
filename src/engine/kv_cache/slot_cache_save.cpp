/*
 * Drives the engine's slot actions over local HTTP and guards the slot file on disk against being
 * replaced by a shorter one. A save reads the old count, has the engine write under a staging
 * name, compares the two counts, and then either deletes the staged file or renames it into place
 * and records its count. The count file is the only measure of what the slot file holds; the slot
 * file itself is never opened here.
 */
#include "engine/kv_cache/slot_cache_save.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "base/json_write.h"
#include "core/inference_log/inference_log.h"
#include "core/runtime_state.h"
#include "engine/kv_cache/slot_cache.h"
#include "platform/files/durable_file.h"

namespace vellumo::engine {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::chrono::seconds kSlotActionTimeLimit{120};

std::string status_text(const HttpResponse& response) {
  // Without a reason phrase the status stands alone, as "503" rather than "503 " with a trailing
  // space.
  return response.reason.empty() ? std::to_string(response.status)
                                 : fmt::format("{} {}", response.status, response.reason);
}

// The count member of a slot answer: a non-negative JSON integer, else 0.
std::uint64_t token_count(const json& answer, const char* member) {
  // A non-object answer takes its own end iterator, so the test below treats it like a missing
  // member.
  const auto found = answer.is_object() ? answer.find(member) : answer.end();
  if (found == answer.end()) {
    return 0;
  }
  if (found->is_number_unsigned()) {
    return found->get<std::uint64_t>();
  }
  return 0;  // negative, fractional or not a number
}

void log_slot_cache(core::RuntimeState& state, const std::string& request_id, std::string message) {
  core::push_inference_event(state, core::InferenceLogEntry(request_id, core::LogLevel::info,
                                                            "kv_slot_cache", std::move(message)));
}

}  // namespace

// The strings are taken by value because the coroutine still needs them after it suspends;
// `client` is only referenced and must outlive the exchange. `action` enters the URL unescaped, so
// it must be a plain word.
boost::asio::awaitable<Result<std::uint64_t>> llama_slot_action(std::string action,
                                                                std::string file_name,
                                                                HttpClient& client,
                                                                std::uint16_t port) {
  HttpRequest request{
      .method = "POST",
      .url = fmt::format("http://127.0.0.1:{}/slots/0?action={}", port, action),
      .headers = {{"Content-Type", "application/json"}},
      .body = to_compact(json{{"filename", file_name}}),
      .timeout = kSlotActionTimeLimit,
  };
  auto response = co_await client.request(std::move(request));
  if (!response) {
    co_return fail(fmt::format("slot {} request failed: {}", action, response.error()));
  }
  // The status is checked before the body is parsed, so an error page is reported by its HTTP
  // status and not as invalid JSON. slot_actions_unsupported looks for that status in the text.
  if (response->status < 200 || response->status > 299) {
    co_return fail(fmt::format("slot {} returned HTTP {}", action, status_text(*response)));
  }
  const auto answer = parse_json_input(response->body);
  if (!answer) {
    co_return fail(fmt::format("slot {} returned invalid JSON: {}", action, answer.error()));
  }
  co_return token_count(*answer, action == "save" ? "n_saved" : "n_restored");
}

// Depends on the wording built in llama_slot_action: "slot save returned HTTP 404 Not Found"
// matches, "slot save returned HTTP 500" does not.
bool slot_actions_unsupported(std::string_view error) {
  return error.find("404") != std::string_view::npos || error.find("501") != std::string_view::npos;
}

boost::asio::awaitable<Result<std::uint64_t>> save_kv_slot_promoted(core::RuntimeState& state,
                                                                    std::string request_id,
                                                                    fs::path directory,
                                                                    std::string file_name,
                                                                    std::uint16_t port) {
  const std::uint64_t existing = read_slot_token_count(directory, file_name);
  // The engine writes beside the current slot file, which stays whole until the rename.
  // `directory` must be the folder the engine saves into, since the request carries only the bare
  // name.
  const std::string staged_name = file_name + "-staging";
  auto saved = co_await llama_slot_action("save", staged_name, *state.http, port);
  if (!saved) {
    co_return saved;
  }
  std::error_code error;
  // A tie keeps the old file: with 900 on record, a save of 900 is dropped and one of 901 goes on.
  // With no count on record an empty save is dropped too, as 0 >= 0.
  if (existing >= *saved) {
    fs::remove(directory / staged_name, error);
    log_slot_cache(state, request_id,
                   fmt::format("Kept the existing {}-token KV prefix; this slot only held {} "
                               "tokens.",
                               existing, *saved));
    // This is the count the engine just reported, not the larger one that was kept.
    co_return saved;
  }
  // The rename replaces an existing slot file and comes before the count is written. The other way
  // round, a failed rename would leave a count that describes tokens the old file does not hold.
  fs::rename(directory / staged_name, directory / file_name, error);
  if (error) {
    co_return fail("Could not promote the saved KV slot: " + error.message());
  }
  // A lost count only makes the next save replace this file with any non-empty one.
  (void)platform::write_file_durably(directory / (file_name + ".tokens"), std::to_string(*saved));
  log_slot_cache(state, request_id,
                 fmt::format("Saved {} KV slot tokens (previous cache held {}); the next "
                             "matching prefix restores instead of re-prefilling.",
                             *saved, existing));
  co_return saved;
}

}  // namespace vellumo::engine
