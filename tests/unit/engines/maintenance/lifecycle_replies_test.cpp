// The checks of the BrambleDex runner's lifecycle replies and the compaction proxy's health.
#include "engines/maintenance/lifecycle_replies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engines/maintenance/lower_hex.h"

namespace vellumo::engines {
namespace {

using nlohmann::json;

// Builds healthy replies as JSON, changes one thing in each and checks what the parsers keep or
// refuse. Every case starts from a fresh or copied reply, so no change reaches the next case, and
// received() sends the replies through text before they are parsed. The generation and owner here
// are the ones the builders put in and the tests expect back. The drain check at the end works on
// ready-made leases and observations instead of JSON.
const std::string kGeneration = "0123456789abcdef0123456789abcdef";
const std::string kOwner = "fedcba9876543210fedcba9876543210";
// One text covers every malformed or unhealthy observation; only a well-formed reply from another
// generation gets a text of its own.
constexpr const char* kInvalidObservation = "Invalid or unhealthy native lifecycle observation";

// `value` as the reader hands it over: parsed from its text, so that non-negative integers are
// unsigned numbers.
json received(const json& value) { return json::parse(value.dump()); }

// Each digest has 64 characters and a letter of its own from a to e, all of them valid lower-case
// hex digits, so a mix-up between two fields would show in a comparison.
json identity() {
  return {{"model_sha256", std::string(64, 'a')},
          {"engine_sha256", std::string(64, 'b')},
          {"tokenizer_sha256", std::string(64, 'c')},
          {"template_sha256", std::string(64, 'd')},
          {"launch_sha256", std::string(64, 'e')}};
}

// A healthy observation of a runner with 4 slots, 2 of them active, slot 0 in `phase0`.
json observation(const std::string& phase0 = "idle") {
  json slots = json::array();
  for (int id = 0; id < 4; ++id) {
    // Slots at or above the active limit of 2 have to be disabled. With phase0 "generation" the
    // phases are generation, idle, disabled, disabled, and only slot 0 is processing.
    const std::string phase = id >= 2 ? "disabled" : (id == 0 ? phase0 : "idle");
    slots.push_back(
        {{"id", id}, {"is_processing", phase != "idle" && phase != "disabled"}, {"phase", phase}});
  }
  // These are exactly the twelve keys the parser accepts. native_slots has to match the length of
  // the slots array, and active_slot_limit has to match the limit the tests pass to the parser.
  return {{"schema", 1},
          {"ready", true},
          {"guards_ready", true},
          {"runtime_context", 65536},
          {"generation", kGeneration},
          {"identity", identity()},
          {"native_slots", 4},
          {"active_slot_limit", 2},
          {"slots", slots},
          {"http_active", 0},
          {"http_revision", 7},
          {"http_stable", true}};
}

json lease(json owner = kOwner) {
  // Taken before the owner is moved into the reply, since a moved-from json value is null.
  // Deriving it keeps the pair consistent: an owner goes with fenced true, a null owner with
  // fenced false.
  const bool fenced = !owner.is_null();
  return {
      {"schema", 1}, {"generation", kGeneration}, {"owner", std::move(owner)}, {"fenced", fenced},
      {"epoch", 3},  {"http_active", 0},          {"http_revision", 7}};
}

TEST(LifecycleObservationTest, AHealthyObservationKeepsItsFigures) {
  const auto parsed = parse_lifecycle_observation(received(observation()), kGeneration, 2);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->generation, kGeneration);
  EXPECT_EQ(parsed->identity, identity());
  EXPECT_EQ(parsed->http_revision, 7u);
  // Quiescent because no slot is processing, http_active is 0 and http_stable is true.
  EXPECT_TRUE(parsed->quiescent);
}

TEST(LifecycleObservationTest, WorkOrUnstableHttpIsNotQuiescent) {
  // The first two changes rebuild the whole reply, because a slot's phase and its is_processing
  // flag have to agree; changing the phase alone would make the reply invalid instead of busy.
  std::vector<std::function<void(json&)>> busy = {
      [](json& o) { o = observation("generation"); }, [](json& o) { o = observation("queued"); },
      [](json& o) { o["http_active"] = 1; }, [](json& o) { o["http_stable"] = false; }};
  for (std::size_t i = 0; i < busy.size(); ++i) {
    json reply = observation();
    busy[i](reply);
    const auto parsed = parse_lifecycle_observation(received(reply), std::nullopt, 2);
    // A busy runner still gives a valid observation: parsing succeeds and only the quiescent flag
    // turns false.
    ASSERT_TRUE(parsed) << i << ": " << parsed.error();
    EXPECT_FALSE(parsed->quiescent) << i;
  }
}

TEST(LifecycleObservationTest, EveryBrokenRuleIsRefused) {
  // Number types matter as well as values: 1.0 stays a floating-point number after the trip
  // through text and is refused although it equals 1. A limit of 3 would fit the four slots but
  // differs from the 2 passed below, and native_slots 1 falls below the limit of 2. Slot ids have
  // to equal their positions in the array.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> broken = {
      {"a thirteenth key", [](json& o) { o["extra"] = 1; }},
      {"schema 2", [](json& o) { o["schema"] = 2; }},
      {"schema 1.0", [](json& o) { o["schema"] = 1.0; }},
      {"not ready", [](json& o) { o["ready"] = false; }},
      {"guards not ready", [](json& o) { o["guards_ready"] = false; }},
      {"runtime_context 32768", [](json& o) { o["runtime_context"] = 32768; }},
      {"upper-case generation",
       [](json& o) { o["generation"] = "0123456789ABCDEF0123456789ABCDEF"; }},
      {"an identity digest of 63",
       [](json& o) { o["identity"]["launch_sha256"] = std::string(63, 'e'); }},
      {"a sixth identity key",
       [](json& o) { o["identity"]["other_sha256"] = std::string(64, 'f'); }},
      {"native_slots 5", [](json& o) { o["native_slots"] = 5; }},
      {"a limit other than the verified one", [](json& o) { o["active_slot_limit"] = 3; }},
      {"a limit above native_slots", [](json& o) { o["native_slots"] = 1; }},
      {"phase busy", [](json& o) { o["slots"][0]["phase"] = "busy"; }},
      {"idle but processing", [](json& o) { o["slots"][1]["is_processing"] = true; }},
      {"a slot above the limit not disabled", [](json& o) { o["slots"][2]["phase"] = "idle"; }},
      {"slot 2 with id 3", [](json& o) { o["slots"][2]["id"] = 3; }},
      {"three slots", [](json& o) { o["slots"].erase(3); }},
      {"a slot with a fourth key", [](json& o) { o["slots"][0]["extra"] = 0; }},
      {"http_active 9", [](json& o) { o["http_active"] = 9; }},
      {"http_revision -1", [](json& o) { o["http_revision"] = -1; }},
      {"http_stable as text", [](json& o) { o["http_stable"] = "true"; }},
      {"not an object", [](json& o) { o = json::array(); }}};
  for (const auto& [what, change] : broken) {
    json reply = observation();
    change(reply);
    // No generation is expected here, so a refusal comes from the reply's own contents and not
    // from a comparison with a known runner.
    const auto parsed = parse_lifecycle_observation(received(reply), std::nullopt, 2);
    ASSERT_FALSE(parsed) << what;
    EXPECT_EQ(parsed.error(), kInvalidObservation) << what;
  }
}

TEST(LifecycleObservationTest, AnotherGenerationThanTheExpectedOneAsksForAReconcile) {
  // Thirty-two times f is a well-formed generation and the reply itself is healthy, so only the
  // comparison fails. Its separate text lets a restarted runner be told apart from a broken reply.
  const auto parsed = parse_lifecycle_observation(received(observation()), std::string(32, 'f'), 2);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "Native generation changed; reconcile maintenance");
}

TEST(MaintenanceLeaseTest, FencedAndUnfencedLeasesAreRead) {
  const auto fenced = parse_maintenance_lease(received(lease()), kGeneration);
  ASSERT_TRUE(fenced) << fenced.error();
  EXPECT_EQ(fenced->owner, kOwner);
  EXPECT_EQ(fenced->epoch, 3u);
  // A null owner is valid as long as fenced is false, and it is read as an empty optional, not as
  // an empty string.
  const auto open = parse_maintenance_lease(received(lease(nullptr)), kGeneration);
  ASSERT_TRUE(open) << open.error();
  EXPECT_EQ(open->owner, std::nullopt);
}

TEST(MaintenanceLeaseTest, EveryBrokenRuleIsRefused) {
  // Unlike an observation, a lease of another generation gets the same text as a malformed one.
  // The epoch of 10^18 still fits an unsigned 64-bit number, so it is refused by the parser's own
  // bound and not by overflow.
  const std::vector<std::pair<const char*, std::function<void(json&)>>> broken = {
      {"owner null with fenced true", [](json& l) { l["owner"] = nullptr; }},
      {"an owner with fenced false", [](json& l) { l["fenced"] = false; }},
      {"no owner key",
       [](json& l) {
         // Another key takes the owner's place, so the count stays at seven and the refusal is due
         // to the missing owner.
         l.erase("owner");
         l["other"] = 1;
       }},
      {"a short owner", [](json& l) { l["owner"] = std::string(31, 'a'); }},
      {"another generation", [](json& l) { l["generation"] = std::string(32, 'f'); }},
      {"schema 2", [](json& l) { l["schema"] = 2; }},
      {"an eighth key", [](json& l) { l["extra"] = 0; }},
      {"epoch above the bound", [](json& l) { l["epoch"] = 1000000000000000000ull; }},
      {"http_active 9", [](json& l) { l["http_active"] = 9; }},
      {"http_revision 1.5", [](json& l) { l["http_revision"] = 1.5; }}};
  for (const auto& [what, change] : broken) {
    json reply = lease();
    change(reply);
    const auto parsed = parse_maintenance_lease(received(reply), kGeneration);
    ASSERT_FALSE(parsed) << what;
    EXPECT_EQ(parsed.error(), "Invalid native fence receipt") << what;
  }
}

TEST(MaintenanceLeaseTest, LeasesDifferingOnlyInTheirRevisionAreUnequal) {
  const MaintenanceLease a{.owner = kOwner, .epoch = 3, .http_active = 0, .http_revision = 7};
  MaintenanceLease b = a;
  EXPECT_EQ(a, b);
  // Owner, epoch and activity stay the same; a revision going from 7 to 8 is enough to make two
  // leases differ.
  b.http_revision = 8;
  EXPECT_NE(a, b);
}

TEST(ProxyHealthTest, OnlyAnIdleCompactionProxyPasses) {
  // The version key is not among those checked: extra keys are tolerated here, whereas
  // observations and leases refuse them.
  const json idle = {{"service", "compaction-proxy"},
                     {"status", "ok"},
                     {"active", 0},
                     {"queued", 0},
                     {"version", "any"}};
  EXPECT_TRUE(parse_proxy_health(received(idle)));
  // Each pair replaces one value of the idle reply. The last one is a zero written as text, which
  // has to fail on its type.
  for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{{"service", "other"},
                                                                            {"status", "busy"},
                                                                            {"active", 1},
                                                                            {"queued", 1},
                                                                            {"queued", "0"}}) {
    json reply = idle;
    reply[key] = value;
    EXPECT_FALSE(parse_proxy_health(received(reply))) << key << "=" << value;
  }
  // A reply that is no object gives false instead of an exception from looking up a key in an
  // array.
  EXPECT_FALSE(parse_proxy_health(json::array()));
}

TEST(DrainVerifiedTest, OnlyTwoUnchangedQuiescentRoundsUnderTheOwnersFencePass) {
  const MaintenanceLease lease_ok{
      .owner = kOwner, .epoch = 3, .http_active = 0, .http_revision = 7};
  const LifecycleObservation quiet{
      .generation = kGeneration, .identity = identity(), .http_revision = 7, .quiescent = true};
  // The unchanged pair has to pass first; otherwise the refusals below would prove nothing.
  EXPECT_TRUE(lifecycle_drain_verified(kOwner, lease_ok, lease_ok, quiet, quiet));
  // Each change touches only the second round. The values it puts in are well formed, so a refusal
  // comes from the comparison or from the work still going on, not from a malformed field.
  const std::vector<
      std::pair<const char*, std::function<void(MaintenanceLease&, LifecycleObservation&)>>>
      changed = {
          {"another owner",
           [](MaintenanceLease& l, LifecycleObservation&) { l.owner = std::string(32, '1'); }},
          {"another epoch", [](MaintenanceLease& l, LifecycleObservation&) { l.epoch = 4; }},
          {"http active", [](MaintenanceLease& l, LifecycleObservation&) { l.http_active = 1; }},
          {"a lease revision",
           [](MaintenanceLease& l, LifecycleObservation&) { l.http_revision = 8; }},
          {"an observation revision",
           [](MaintenanceLease&, LifecycleObservation& o) { o.http_revision = 8; }},
          {"not quiescent",
           [](MaintenanceLease&, LifecycleObservation& o) { o.quiescent = false; }},
          {"another generation",
           [](MaintenanceLease&, LifecycleObservation& o) { o.generation = std::string(32, 'f'); }},
          {"another identity", [](MaintenanceLease&, LifecycleObservation& o) {
             // One digest out of five is enough to make the identity another one.
             o.identity["launch_sha256"] = std::string(64, 'f');
           }}};
  for (const auto& [what, change] : changed) {
    MaintenanceLease lease_b = lease_ok;
    LifecycleObservation observation_b = quiet;
    change(lease_b, observation_b);
    // The arguments are the owner, the leases of both rounds and then the observations of both
    // rounds.
    EXPECT_FALSE(lifecycle_drain_verified(kOwner, lease_ok, lease_b, quiet, observation_b)) << what;
  }
}

TEST(LowerHexTest, OnlyLowerCaseDigitsOfTheExactLengthPass) {
  EXPECT_TRUE(is_lower_hex32(kGeneration));
  EXPECT_FALSE(is_lower_hex32("0123456789ABCDEF0123456789ABCDEF"));
  // Dropping the first character leaves 31 valid digits, so only the length is wrong.
  EXPECT_FALSE(is_lower_hex32(kGeneration.substr(1)));
  // With no fields named there is nothing to fail, so even an empty object passes.
  EXPECT_TRUE(all_lower_hex64_fields({}, json::object()));
  // Only the named fields are looked at; the other four digests of the identity do not matter.
  EXPECT_TRUE(all_lower_hex64_fields({"model_sha256"}, identity()));
  // A number in place of the text is a plain refusal, not a type error.
  EXPECT_FALSE(all_lower_hex64_fields({"model_sha256"}, json{{"model_sha256", 7}}));
  EXPECT_FALSE(
      all_lower_hex64_fields({"model_sha256"}, json{{"model_sha256", std::string(63, 'a')}}));
}

}  // namespace
}  // namespace vellumo::engines
