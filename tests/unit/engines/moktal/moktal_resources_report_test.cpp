// The Moktal resources report: which GPU is the pilot's, how readings become the report's
// values and blockers, and the report's JSON with every key always present.
#include "engines/moktal/moktal_resources_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "unit/engines/moktal/ample_moktal_resources.h"

namespace vellumo::engines {
namespace {

// Follows hand-made readings through the report's steps: select_pilot_gpu picks a card by name,
// judge_moktal_resources combines the readings with the queue and timing flags into values and
// blockers, and moktal_resources_report_json turns that into JSON. Most cases start from ample(),
// where only the fixed blockers remain, and spoil one or two readings, so a changed blocker list
// can be traced to them. Blocker order is part of what is compared.
gpu::GpuTelemetry row(std::string name) { return {.uuid = "GPU-" + name, .name = name}; }

// Returns a new value at each call, so a test can spoil its copy without touching another case.
MoktalResources ample() { return vellumo::testing::ample_moktal_resources(); }

using vellumo::testing::kAlwaysBlocked;

TEST(MoktalResourcesReportTest, ThePilotGpuIsTheOneTeslaP100) {
  const auto resources = ample();
  ASSERT_NE(select_pilot_gpu(resources.gpus), nullptr);
  EXPECT_EQ(select_pilot_gpu(resources.gpus)->name, "Tesla P100-PCIE-16GB");
  EXPECT_EQ(select_pilot_gpu({row("NVIDIA GeForce GTX 1650")}), nullptr);
  // The two P100 models stand on either side of another card, so taking the first or the last
  // match would both fail here. More than one match means no pilot GPU.
  EXPECT_EQ(
      select_pilot_gpu({row("Tesla P100-PCIE-16GB"), row("GTX"), row("Tesla P100-SXM2-16GB")}),
      nullptr);
}

TEST(MoktalResourcesReportTest, AmpleReadingsInTimeLeaveOnlyTheFixedBlockers) {
  const auto report = judge_moktal_resources(ample(), true, true);

  EXPECT_EQ(report.free_ram_bytes, std::uint64_t{16} << 30);
  // The GPU reports MiB and the report holds bytes: 14000 * 1048576 = 14680064000, the number in
  // the JSON below.
  EXPECT_EQ(report.free_vram_bytes, std::uint64_t{14000} * 1048576);
  EXPECT_EQ(report.temperature_c, 60u);
  EXPECT_EQ(report.free_disk_bytes, std::uint64_t{100} << 30);
  // Even with ample readings the fixed blockers stay, which is why activationAllowed is false
  // below.
  EXPECT_EQ(report.blockers, kAlwaysBlocked);
  EXPECT_EQ(moktal_resources_report_json(report).dump(),
            R"({"freeRamBytes":17179869184,"freeVramBytes":14680064000,"temperatureC":60,)"
            R"("freeDiskBytes":107374182400,"nvme":true,"queueIdle":true,)"
            R"("blockers":["model_hashes_unverified","runtime_unverified"],)"
            R"("activationAllowed":false,"advisoryOnly":true})");
}

TEST(MoktalResourcesReportTest, EachMissingOrLateReadingListsItsBlockers) {
  using Blockers = std::vector<std::string>;
  MoktalResources no_ram = ample();
  // Zero stands for an unread RAM figure: it counts as missing telemetry as well as too little
  // RAM, and becomes null in the JSON.
  no_ram.hardware.ram_available_bytes = 0;
  MoktalResources no_temperature = ample();
  // Index 1 is the P100 in the ample readings; spoiling another row would not change the report's
  // temperature.
  no_temperature.gpus[1].temp_c.reset();
  MoktalResources no_disk_no_nvme = ample();
  // Unlike a missing RAM or temperature reading, a missing disk figure does not add the telemetry
  // blocker, only the disk one.
  no_disk_no_nvme.free_disk_bytes.reset();
  no_disk_no_nvme.nvme = false;
  // Expected lists are in the report's order: a telemetry or queue blocker comes before the two
  // fixed ones, and the RAM, temperature, NVMe and disk blockers come after them.
  const struct {
    const char* what;
    MoktalResources resources;
    bool queue_idle, in_time;
    Blockers blockers;
  } cases[] = {
      {"late probe",
       ample(),
       true,
       false,
       {"telemetry_unavailable_or_stale", "model_hashes_unverified", "runtime_unverified"}},
      {"busy queue",
       ample(),
       false,
       true,
       {"inference_queue_not_idle", "model_hashes_unverified", "runtime_unverified"}},
      {"no RAM figure",
       no_ram,
       true,
       true,
       {"telemetry_unavailable_or_stale", "model_hashes_unverified", "runtime_unverified",
        "free_ram_below_pilot_floor"}},
      {"no temperature",
       no_temperature,
       true,
       true,
       {"telemetry_unavailable_or_stale", "model_hashes_unverified", "runtime_unverified",
        "gpu_temperature_unavailable_or_high"}},
      {"no disk figure, no NVMe",
       no_disk_no_nvme,
       true,
       true,
       {"model_hashes_unverified", "runtime_unverified", "nvme_unconfirmed",
        "disk_reserve_below_pilot_floor"}},
  };
  for (const auto& c : cases) {
    const auto report = judge_moktal_resources(c.resources, c.queue_idle, c.in_time);
    EXPECT_EQ(report.blockers, c.blockers) << c.what;
    const auto json = moktal_resources_report_json(report);
    // A missing reading becomes a null value and its key stays, so the count is nine in each case.
    EXPECT_EQ(json.size(), 9u) << c.what;
    EXPECT_EQ(json["activationAllowed"], false) << c.what;
    EXPECT_EQ(json["advisoryOnly"], true) << c.what;
  }
  EXPECT_TRUE(moktal_resources_report_json(judge_moktal_resources(no_ram, true, true))
                  .at("freeRamBytes")
                  .is_null());
}

TEST(MoktalResourcesReportTest, FreeVideoMemorySaturatesAndAMissingReadingIsNull) {
  MoktalResources huge = ample();
  // The largest value divided by 1048576 is 2^44 - 1, so this is 2^44 MiB, the smallest count
  // whose bytes (2^64) no longer fit. A plain multiplication would wrap to 0 and look like no free
  // memory; the report must stop at the maximum.
  huge.gpus[1].memory_free_mib = std::numeric_limits<std::uint64_t>::max() / 1048576 + 1;
  EXPECT_EQ(judge_moktal_resources(huge, true, true).free_vram_bytes,
            std::numeric_limits<std::uint64_t>::max());

  MoktalResources unread = ample();
  unread.gpus[1].memory_free_mib.reset();
  const auto report = judge_moktal_resources(unread, true, true);
  // The card is still selected without its memory reading, so its temperature is reported as
  // usual.
  EXPECT_EQ(report.temperature_c, 60u);
  EXPECT_TRUE(moktal_resources_report_json(report).at("freeVramBytes").is_null());
  // Missing video memory adds two blockers: one for the telemetry, before the fixed pair, and one
  // for the memory floor, after it.
  EXPECT_EQ(report.blockers, (std::vector<std::string>{
                                 "telemetry_unavailable_or_stale", "model_hashes_unverified",
                                 "runtime_unverified", "selected_gpu_vram_below_pilot_floor"}));
}

}  // namespace
}  // namespace vellumo::engines
