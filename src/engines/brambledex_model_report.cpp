/*
 * Turns the runner's answer to a model list request into a typed report, or into none when the
 * answer fails a check. One function alone decides whether there is a report at all; past that
 * point a field of the wrong JSON type costs only itself and becomes none, false or a default
 * count. Absent keys are read as JSON null, so absent, null and mistyped values all end the same
 * way.
 */
#include "engines/brambledex_model_report.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/json_input.h"
#include "base/utf8_prefix.h"
#include "core/settings/backend_config.h"

namespace vellumo::engines {

namespace {

using nlohmann::json;

constexpr std::size_t kAdmissionReasonChars = 500;

// The entries without a colon match a whole family of codes by their common start; those with one
// match only that exact code.
constexpr std::array<std::string_view, 6> kGuardPrefixes = {
    "RAM_PRESSURE:", "GPU_UNSAFE:", "GPU_COOLING:", "GPU_TELEMETRY_", "OWNERSHIP_", "PROXY_",
};

// The member `key` of `entry`, or null when absent.
const json& member(const json& entry, std::string_view key) {
  // Static, because a reference to it is returned. The other result points into `entry`, which
  // must therefore outlive it.
  static const json kAbsent;
  const auto found = entry.find(key);
  return found == entry.end() ? kAbsent : *found;
}

std::optional<std::uint64_t> count_of(const json& value) {
  if (value.is_number_unsigned()) {
    return value.get<std::uint64_t>();
  }
  // Reached by signed values only: 4 gives 4, while -1, 4.0 and "4" give none and leave the
  // default to the caller.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> text_of(const json& value) {
  if (!value.is_string()) {
    return std::nullopt;
  }
  return value.get<std::string>();
}

std::optional<json> object_of(const json& value) {
  if (!value.is_object()) {
    return std::nullopt;
  }
  return value;
}

bool is_true(const json& value) { return value.is_boolean() && value.get<bool>(); }

std::optional<std::string> guard_reason_of(const json& value) {
  auto reason = as_guard_rejection(text_of(value));
  if (!reason) {
    return std::nullopt;
  }
  return std::string(first_utf8_chars(*reason, kAdmissionReasonChars));
}

// The first model entry of a verified answer.
std::optional<json> verified_entry(const HttpResponse& answer) {
  if (answer.status < 200 || answer.status > 299) {
    return std::nullopt;
  }
  const auto body = parse_json_input(answer.body);
  if (!body || !body->is_object()) {
    return std::nullopt;
  }
  const json& data = member(*body, "data");
  if (!data.is_array() || data.empty()) {
    return std::nullopt;
  }
  const json& first = data.front();
  // A missing or non-string id reads as none, which compares unequal to the model name, so it is
  // refused here too. Later elements are not looked at.
  if (!first.is_object() || text_of(member(first, "id")) != core::kBrambleDexModel) {
    return std::nullopt;
  }
  // Returned as a copy, since `first` points into `body`, which ends with this call.
  return first;
}

}  // namespace

std::optional<std::string> as_hex32(std::optional<std::string> text) {
  // Not std::isxdigit: its answer depends on the process locale, which the shell sets.
  const auto hex_digit = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (!text || text->size() != 32 || !std::ranges::all_of(*text, hex_digit)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> as_guard_rejection(std::optional<std::string> text) {
  if (!text || std::ranges::none_of(kGuardPrefixes, [&](std::string_view prefix) {
        return text->starts_with(prefix);
      })) {
    return std::nullopt;
  }
  return text;
}

std::optional<BrambleDexModelReport> read_brambledex_model_report(const HttpResponse& answer) {
  const auto entry = verified_entry(answer);
  if (!entry) {
    return std::nullopt;
  }
  // Read first because it is also the fallback for the active limit: 3 slots and no limit give 3
  // and 3, neither key gives 1 and 1. A 0 stays 0, as ranges are left to the caller.
  const std::uint64_t batch_slots = count_of(member(*entry, "batch_slots")).value_or(1);
  return BrambleDexModelReport{
      .batch_slots = batch_slots,
      .active_slot_limit = count_of(member(*entry, "active_slot_limit")).value_or(batch_slots),
      .runtime_generation = as_hex32(text_of(member(*entry, "runtime_generation"))),
      .admission_reason = guard_reason_of(member(*entry, "admission_reason")),
      .local_vision_status = object_of(member(*entry, "local_vision_status")),
      .runtime_health = object_of(member(*entry, "runtime_health")),
      .slot_admission = object_of(member(*entry, "slot_admission")),
      .native_memory = object_of(member(*entry, "native_memory")),
      .host_memory = object_of(member(*entry, "host_memory")),
      .local_vision = is_true(member(*entry, "local_vision")),
      .context_checkpoint_configured = is_true(member(*entry, "context_checkpoint_configured")),
  };
}

}  // namespace vellumo::engines
