// Recording the prompt prefix of a successful request and what the window's status says then.
#include "chat/forwarding/smart_prefix_recording.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/records/smart_prefix_status.h"
#include "support/test_state.h"

namespace vellumo::chat {
namespace {

using nlohmann::json;

// Stands in for smart prefix prefill: a request whose first message is a system message is a
// candidate named by that message's text; a candidate is repeated from its second sighting.
class PrefixLearner {
 public:
  // The work is split in two steps. The builder inspects the body and gives nullopt or a sighting;
  // the sighting, when run with the prefix table and a generation, does the recording. The
  // separate counters show how far record_smart_prefix got. Both closures hold a pointer to this
  // learner, so it must outlive them.
  PrefixCandidateBuilder builder() {
    // The return type has to be written out, since nullopt and the inner lambda have different
    // types and could not be deduced together.
    return [this](const json& body, std::string_view model,
                  std::uint32_t context) -> std::optional<PrefixSighting> {
      // Counted before the role is looked at, so a request that turns out to be no candidate still
      // counts as a build.
      ++builds;
      // The body is const, and operator[] on a const json must not be given a missing key. Bodies
      // passed here therefore need a non-empty "messages" array and a "role" in its first message.
      const json& first = body["messages"][0];
      if (first["role"] != "system") {
        return std::nullopt;
      }
      // Model and context are part of the name, as in "qwen/65536/You are a coder.", so the same
      // text under another model or context size starts its own count.
      std::string name = std::string(model) + "/" + std::to_string(context) + "/" +
                         first["content"].get<std::string>();
      // The name is captured by copy because the local is gone by the time the sighting runs.
      return [this, name](engine::PrefixTable&, std::uint64_t generation) {
        generations.push_back(generation);
        // The count is raised before the comparison: a first sighting gives 1 and false, and one
        // with an earlier sighting gives 2 and true.
        return ++sightings[name] >= 2;
      };
    };
  }

  int builds = 0;
  std::map<std::string, int> sightings;
  std::vector<std::uint64_t> generations;
};

// The first message has the same text for any role, so the role alone decides whether there is a
// candidate.
json request(const char* first_role) {
  return {{"messages", json::array({{{"role", first_role}, {"content", "You are a coder."}},
                                    {{"role", "user"}, {"content", "hi"}}})}};
}

// The defaults describe an enabled first sighting with readable state, and a case names just what
// differs. Designated initialisers must follow the order of these members.
struct RecordingCase {
  std::string name;
  const char* first_role = "system";
  bool enabled = true;
  std::string stage_before = "learning";
  int earlier_sightings = 0;
  bool poison_table = false;
  bool poison_status = false;
  // Left empty by the case with a poisoned status, where the status is not read back.
  std::string stage_after;
  std::string detail_after;  // empty: the detail before
  // The total after the call, with earlier_sightings included: 1 before and one more recorded
  // gives 2.
  int sightings_after = 1;
};

const std::string kDetailBefore = "before";

class RecordSmartPrefixTest : public ::testing::TestWithParam<RecordingCase> {};

TEST_P(RecordSmartPrefixTest, RecordsAndShowsTheSighting) {
  const RecordingCase& c = GetParam();
  core::RuntimeState state{vellumo::testing::with_request_queue()};
  // The switch is stored as a number, so the bool of the case is turned into 1 or 0.
  state.smart_prefix_enabled = c.enabled ? 1 : 0;
  // The sighting has to be given this generation; the check on learner.generations looks for the
  // 7.
  state.runtime_generation = 7;
  ASSERT_TRUE(state.smart_prefix_status.set(
      engine::SmartPrefixStatus{.stage = c.stage_before, .detail = kDetailBefore}));
  PrefixLearner learner;
  // The key must be spelled exactly as the builder forms it from the model, context and text used
  // below. With another spelling the earlier sighting would not be counted.
  learner.sightings["qwen/65536/You are a coder."] = c.earlier_sightings;
  if (c.poison_table) {
    state.prefix_table.poison_for_testing();
  }
  // Poisoning comes after the status was set, because the set above has to succeed first.
  if (c.poison_status) {
    state.smart_prefix_status.poison_for_testing();
  }

  record_smart_prefix(state, request(c.first_role), "qwen", 65536, learner.builder());

  // One build is expected even when the table is poisoned or there is no candidate; a disabled
  // feature must not look at the body at all.
  EXPECT_EQ(learner.builds, c.enabled ? 1 : 0);
  EXPECT_EQ(learner.sightings["qwen/65536/You are a coder."], c.sightings_after);
  // A generation is noted just when a sighting was run, so the check is skipped for the cases that
  // record nothing.
  if (c.sightings_after > c.earlier_sightings) {
    EXPECT_EQ(learner.generations, std::vector<std::uint64_t>{7});
  }
  // A poisoned status cannot be read back; for that case the sighting count is the proof that
  // recording does not depend on the status.
  if (!c.poison_status) {
    const auto status = state.smart_prefix_status.get();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->stage, c.stage_after);
    EXPECT_EQ(status->detail, c.detail_after.empty() ? kDetailBefore : c.detail_after);
  }
}

// The stages depend on the sighting and on the stage before. A first sighting leads to "learning",
// even from "warmed". A repeated one turns "learning" into "learned" but leaves "warmed" and its
// detail alone. The names become test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Sightings, RecordSmartPrefixTest,
    ::testing::Values(
        RecordingCase{.name = "FirstSighting",
                      .stage_after = "learning",
                      .detail_after = kPrefixCandidateDetail},
        RecordingCase{.name = "FirstSightingAfterWarmUp",
                      .stage_before = "warmed",
                      .stage_after = "learning",
                      .detail_after = kPrefixCandidateDetail},
        RecordingCase{.name = "RepeatedPrefix",
                      .earlier_sightings = 1,
                      .stage_after = "learned",
                      .detail_after = kPrefixLearnedDetail,
                      .sightings_after = 2},
        RecordingCase{.name = "RepeatedPrefixKeepsWarmed",
                      .stage_before = "warmed",
                      .earlier_sightings = 1,
                      .stage_after = "warmed",
                      .sightings_after = 2},
        RecordingCase{.name = "NoCandidate",
                      .first_role = "user",
                      .stage_after = "learning",
                      .sightings_after = 0},
        RecordingCase{.name = "Disabled",
                      .enabled = false,
                      .stage_after = "learning",
                      .sightings_after = 0},
        RecordingCase{.name = "PoisonedTableChangesNothing",
                      .poison_table = true,
                      .stage_after = "learning",
                      .sightings_after = 0},
        RecordingCase{.name = "PoisonedStatusStillRecords", .poison_status = true}),
    [](const auto& instance) { return instance.param.name; });

}  // namespace
}  // namespace vellumo::chat
