// The texts nvidia-smi prints, read by pure parsers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gpu/gpu_memory_query.h"
#include "gpu/gpu_telemetry_row.h"

namespace vellumo::gpu {
namespace {

using std::nullopt;

constexpr const char* kFullRow =
    "GPU-abc, Tesla P100-PCIE-16GB, 71, 42, 9000, 16384, Not Active, Active, 1328, 715, "
    "125.00, 125.00, 250.00, 7384";

// The row of kFullRow cut to its first `fields` fields.
std::string first_fields(std::size_t fields) {
  const std::string line = kFullRow;
  std::size_t end = 0;
  for (std::size_t i = 0; i < fields && end != std::string::npos; ++i) {
    end = line.find(',', end == 0 ? 0 : end + 1);
  }
  return line.substr(0, end);
}

GpuTelemetry base_row() {
  return GpuTelemetry{.uuid = "GPU-abc",
                      .name = "Tesla P100-PCIE-16GB",
                      .temp_c = 71,
                      .utilization_pct = 42,
                      .memory_used_mib = 9000,
                      .memory_total_mib = 16384};
}

GpuTelemetry with_throttle(GpuTelemetry row) {
  row.thermal_throttled = true;
  return row;
}

GpuTelemetry with_clocks(GpuTelemetry row) {
  row.core_clock_mhz = 1328;
  row.memory_clock_mhz = 715;
  return row;
}

GpuTelemetry with_power(GpuTelemetry row) {
  row.power_limit_w = 125;
  row.power_min_w = 125;
  row.power_max_w = 250;
  return row;
}

GpuTelemetry with_free(GpuTelemetry row) {
  row.memory_free_mib = 7384;
  return row;
}

GpuTelemetry with(GpuTelemetry row, void (*change)(GpuTelemetry&)) {
  change(row);
  return row;
}

struct RowCase {
  const char* name;
  std::string line;
  std::optional<GpuTelemetry> expected;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

const GpuTelemetry kFull = with_free(with_power(with_clocks(with_throttle(base_row()))));

const RowCase kRowCases[] = {
    {"FourteenFields", kFullRow, kFull},
    {"ThirteenFieldsHaveNoFreeMemory", first_fields(13),
     with_power(with_clocks(with_throttle(base_row())))},
    {"TenFieldsHaveNoPower", first_fields(10), with_clocks(with_throttle(base_row()))},
    {"EightFieldsHaveNoClocks", first_fields(8), with_throttle(base_row())},
    {"SixFieldsAreNeverThrottled", first_fields(6), base_row()},
    {"SevenFieldsAreDropped", first_fields(7), nullopt},
    {"NineFieldsAreDropped", first_fields(9), nullopt},
    {"ElevenFieldsAreDropped", first_fields(11), nullopt},
    {"TwelveFieldsAreDropped", first_fields(12), nullopt},
    {"FifteenFieldsAreDropped", std::string(kFullRow) + ", 1", nullopt},
    {"HeaderIsDropped", "uuid, name, temperature.gpu, utilization.gpu, memory.used, memory.total",
     nullopt},
    {"BlankIsDropped", "", nullopt},
    {"ShortIdentifierIsDropped", "GPU, P100, 71, 42, 9000, 16384", nullopt},
    {"NotAvailableTemperatureIsNull",
     "GPU-abc, Tesla P100-PCIE-16GB, [N/A], 42, 9000, 16384",
     with(base_row(), [](GpuTelemetry& r) { r.temp_c = nullopt; })},
    {"PlusSignIsRead", "GPU-abc, Tesla P100-PCIE-16GB, +71, 42, 9000, 16384", base_row()},
    {"MinusSignIsNull", "GPU-abc, Tesla P100-PCIE-16GB, -71, 42, 9000, 16384",
     with(base_row(), [](GpuTelemetry& r) { r.temp_c = nullopt; })},
    {"OverflowIsNull", "GPU-abc, Tesla P100-PCIE-16GB, 4294967296, 42, 9000, 16384",
     with(base_row(), [](GpuTelemetry& r) { r.temp_c = nullopt; })},
    {"CarriageReturnIsTrimmed", first_fields(6) + "\r", base_row()},
    {"LowerCaseActiveIsNotActive",
     "GPU-abc, Tesla P100-PCIE-16GB, 71, 42, 9000, 16384, active, active", base_row()},
    {"HalfWattRoundsUp",
     "GPU-abc, Tesla P100-PCIE-16GB, 71, 42, 9000, 16384, Not Active, Not Active, 1328, 715, "
     "149.5, -20, watts",
     with(with_clocks(base_row()), [](GpuTelemetry& r) {
       r.power_limit_w = 150;
       r.power_min_w = 0;
       r.power_max_w = nullopt;
     })},
    {"UnitSuffixIsDropped",
     "GPU-abc, Tesla P100-PCIE-16GB, 71, 42, 9000, 16384, Not Active, Not Active, 1328, 715, "
     "125.00 W, 1e30, +250",
     with(with_clocks(base_row()), [](GpuTelemetry& r) {
       r.power_limit_w = 125;
       r.power_min_w = 4294967295u;
       r.power_max_w = 250;
     })},
};

class TelemetryRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(TelemetryRowTest, ReadsTheColumnsItsFieldCountHas) {
  EXPECT_EQ(parse_gpu_telemetry_row(GetParam().line), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, TelemetryRowTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(TelemetryOutput, KeepsTheValidRowsInOrderAndAcceptsNone) {
  const std::string output = std::string("header, line\n") + kFullRow + "\n\n" +
                             first_fields(6) + "\nSome driver message\n";
  EXPECT_EQ(parse_gpu_telemetry_output(output), (std::vector<GpuTelemetry>{kFull, base_row()}));
  EXPECT_TRUE(parse_gpu_telemetry_output("No devices were found\n").empty());
}

TEST(MemoryRows, TakeOnlyFourFieldLinesWithBothNumbers) {
  const auto rows = parse_gpu_memory_rows(
      "GPU-a, Tesla P100-PCIE-16GB, 16384, 7000\r\n"
      "GPU-b, NVIDIA GeForce GTX 1650, 4096, [N/A]\n"
      "GPU-c, NVIDIA GeForce GTX 1650, 4096, 3000, 1\n"
      "GPU-d, NVIDIA GeForce GTX 1650, +4096, 3500\n");
  EXPECT_EQ(rows, (std::vector<GpuMemoryRow>{{"GPU-a", "Tesla P100-PCIE-16GB", 16384, 7000},
                                             {"GPU-d", "NVIDIA GeForce GTX 1650", 4096, 3500}}));
}

}  // namespace
}  // namespace vellumo::gpu
