/*
 * Checks the JSON replies of the runner and the proxy and copies the needed values into typed
 * records once every rule holds. The small readers at the top answer null or an empty optional for
 * a missing key or a wrong type, so the parsers can chain lookups without a separate presence
 * test. The observation and lease parsers also demand an exact key count, which refuses unknown
 * extra keys. lifecycle_drain_verified works on finished records alone and compares two rounds of
 * them.
 */
#include "engines/maintenance/lifecycle_replies.h"

#include <array>
#include <string_view>

#include "engines/maintenance/lower_hex.h"

namespace vellumo::engines {

namespace {

using nlohmann::json;

constexpr std::string_view kInvalidObservation =
    "Invalid or unhealthy native lifecycle observation";
constexpr std::string_view kGenerationChanged = "Native generation changed; reconcile maintenance";
constexpr std::string_view kInvalidLease = "Invalid native fence receipt";
constexpr std::size_t kObservationKeys = 12;
constexpr std::size_t kLeaseKeys = 7;
constexpr std::size_t kReportedSlots = 4;
constexpr std::uint64_t kMaxNativeSlots = 4;
constexpr std::uint64_t kMaxHttpActive = 8;
constexpr std::uint64_t kRuntimeContext = 65536;

// The member `key` of `object`, or null when it has none.
const json* member(const json& object, std::string_view key) {
  // find also answers end() when `object` is not a JSON object. The returned pointer refers into
  // `object` and is valid only while that value lives.
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

// The value when it is a JSON number written as a non-negative integer.
std::optional<std::uint64_t> unsigned_of(const json* value) {
  // The JSON parser stores 5 as unsigned but -5 as signed and 5.0 as floating point, so the last
  // two are refused.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// Accepts only true or false; 0, 1 and the text "true" give an empty result.
std::optional<bool> flag_of(const json* value) {
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Points at the text inside `value` without copying it, so the caller must keep the JSON alive.
const std::string* text_of(const json* value) {
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// An empty optional is not equal to true, so a missing flag counts as not true.
bool is_true(const json* value) { return flag_of(value) == true; }

// An empty optional equals no number, so a missing key fails even when `wanted` is 0.
bool unsigned_equals(const json* value, std::uint64_t wanted) {
  return unsigned_of(value) == wanted;
}

// Exactly five members, with all five named digests present, leaves no room for another key.
bool valid_identity(const json* identity) {
  return identity != nullptr && identity->is_object() && identity->size() == 5 &&
         all_lower_hex64_fields({"model_sha256", "engine_sha256", "tokenizer_sha256",
                                 "template_sha256", "launch_sha256"},
                                *identity);
}

// Slot `index` of the observation: true when valid, with `processing` set for a busy slot.
bool valid_slot(const json& slot, std::uint64_t index, std::uint64_t limit, bool& processing) {
  if (!slot.is_object() || slot.size() != 3 || !unsigned_equals(member(slot, "id"), index)) {
    return false;
  }
  const auto is_processing = flag_of(member(slot, "is_processing"));
  const std::string* phase = text_of(member(slot, "phase"));
  if (!is_processing || phase == nullptr) return false;
  // Slots at or above the limit must be switched off. With a limit of 2, slots 0 and 1 may be idle
  // or busy, while slots 2 and 3 must report "disabled" and not processing.
  if (index >= limit) return !*is_processing && *phase == "disabled";
  if (!*is_processing) return *phase == "idle";
  // Only ever set, never cleared, so one flag gathers the result over all slots. It is set before
  // the phase is checked, which does no harm because the caller drops it when the slot is invalid.
  processing = true;
  return *phase == "queued" || *phase == "prefill" || *phase == "draining" ||
         *phase == "generation";
}

// The slots array: valid, and whether any slot below the limit is processing.
std::optional<bool> any_slot_processing(const json* slots, std::uint64_t limit) {
  // The list has four entries whatever the limit is; unused slots are reported as disabled, not
  // left out.
  if (slots == nullptr || !slots->is_array() || slots->size() != kReportedSlots) {
    return std::nullopt;
  }
  bool processing = false;
  for (std::uint64_t index = 0; index < kReportedSlots; ++index) {
    if (!valid_slot((*slots)[index], index, limit, processing)) return std::nullopt;
  }
  return processing;
}

}  // namespace

Result<LifecycleObservation> parse_lifecycle_observation(
    const json& reply, const std::optional<std::string>& expected_generation,
    std::uint64_t active_slot_limit) {
  const auto invalid = [] { return fail(std::string(kInvalidObservation)); };
  // The twelve keys counted here are exactly those read in this function, so a reply of this size
  // that passes every lookup has no unknown key.
  if (!reply.is_object() || reply.size() != kObservationKeys ||
      !unsigned_equals(member(reply, "schema"), 1) || !is_true(member(reply, "ready")) ||
      !is_true(member(reply, "guards_ready")) ||
      !unsigned_equals(member(reply, "runtime_context"), kRuntimeContext)) {
    return invalid();
  }
  const std::string* generation = text_of(member(reply, "generation"));
  if (generation == nullptr || !is_lower_hex32(*generation)) return invalid();
  // Compared only after the form check, so a malformed generation is reported as an invalid
  // observation and not as a changed one.
  if (expected_generation && *generation != *expected_generation) {
    return fail(std::string(kGenerationChanged));
  }
  const json* identity = member(reply, "identity");
  if (!valid_identity(identity)) return invalid();
  const auto native_slots = unsigned_of(member(reply, "native_slots"));
  if (!native_slots || *native_slots < 1 || *native_slots > kMaxNativeSlots) return invalid();
  const auto limit = unsigned_of(member(reply, "active_slot_limit"));
  // A missing limit is unequal to any number, so the first test also protects the dereferences
  // after it. With native_slots 4 and an expected limit of 2, a reported 2 passes and a reported 3
  // is refused.
  if (limit != active_slot_limit || *limit < 1 || *limit > *native_slots) return invalid();
  const auto processing = any_slot_processing(member(reply, "slots"), *limit);
  if (!processing) return invalid();
  const auto http_active = unsigned_of(member(reply, "http_active"));
  const auto http_revision = unsigned_of(member(reply, "http_revision"));
  const auto http_stable = flag_of(member(reply, "http_stable"));
  if (!http_active || *http_active > kMaxHttpActive || !http_revision || !http_stable) {
    return invalid();
  }
  // A busy runner is still a valid observation: it only gets quiescent false, which lets the
  // caller look again instead of giving up.
  return LifecycleObservation{
      .generation = *generation,
      .identity = *identity,
      .http_revision = *http_revision,
      .quiescent = !*processing && *http_active == 0 && *http_stable,
  };
}

Result<MaintenanceLease> parse_maintenance_lease(const json& reply, const std::string& generation) {
  const auto invalid = [] { return fail(std::string(kInvalidLease)); };
  if (!reply.is_object() || reply.size() != kLeaseKeys ||
      !unsigned_equals(member(reply, "schema"), 1)) {
    return invalid();
  }
  const std::string* reported = text_of(member(reply, "generation"));
  if (reported == nullptr || *reported != generation) return invalid();
  const json* owner = member(reply, "owner");
  // The string test must stay ahead of the dereference, because text_of answers null for any other
  // type.
  if (owner == nullptr ||
      !(owner->is_null() || (owner->is_string() && is_lower_hex32(*text_of(owner))))) {
    return invalid();
  }
  // A null owner needs fenced false and a named owner needs fenced true. A missing flag differs
  // from both and is refused.
  if (flag_of(member(reply, "fenced")) != !owner->is_null()) return invalid();
  const auto epoch = unsigned_of(member(reply, "epoch"));
  const auto http_active = unsigned_of(member(reply, "http_active"));
  const auto http_revision = unsigned_of(member(reply, "http_revision"));
  // The upper bound on the epoch also means that a caller can add 1 to it without overflow.
  if (!epoch || *epoch > kMaxFenceEpoch || !http_active || *http_active > kMaxHttpActive ||
      !http_revision) {
    return invalid();
  }
  return MaintenanceLease{
      .owner = owner->is_null() ? std::nullopt : std::optional<std::string>(*text_of(owner)),
      .epoch = *epoch,
      .http_active = *http_active,
      .http_revision = *http_revision,
  };
}

bool parse_proxy_health(const json& reply) {
  if (!reply.is_object()) return false;
  const std::string* service = text_of(member(reply, "service"));
  const std::string* status = text_of(member(reply, "status"));
  return service != nullptr && *service == "compaction-proxy" && status != nullptr &&
         *status == "ok" && unsigned_equals(member(reply, "active"), 0) &&
         unsigned_equals(member(reply, "queued"), 0);
}

bool lifecycle_drain_verified(const std::string& owner, const MaintenanceLease& lease_a,
                              const MaintenanceLease& lease_b,
                              const LifecycleObservation& observation_a,
                              const LifecycleObservation& observation_b) {
  // Idle counts alone would miss a request that started and ended between two looks, so the HTTP
  // revision must also stand still. Revisions 7, 7, 7 and 8 fail even when all counts are 0. An
  // unfenced lease has no owner and therefore fails the first comparison.
  const std::uint64_t revision = lease_a.http_revision;
  return lease_a.owner == owner && lease_b.owner == owner && lease_a.epoch == lease_b.epoch &&
         lease_a.http_active == 0 && lease_b.http_active == 0 && observation_a.quiescent &&
         observation_b.quiescent && lease_b.http_revision == revision &&
         observation_a.http_revision == revision && observation_b.http_revision == revision &&
         observation_a.generation == observation_b.generation &&
         observation_a.identity == observation_b.identity;
}

}  // namespace vellumo::engines
