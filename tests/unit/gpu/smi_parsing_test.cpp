// The texts nvidia-smi and the Windows inventory queries print, read by pure parsers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "gpu/gpu_memory_query.h"
#include "gpu/gpu_telemetry_row.h"
#include "gpu/hardware_inventory.h"

namespace vellumo::gpu {
namespace {

using std::nullopt;

// Fourteen columns in a fixed order, which first_fields relies on as it cuts from the right. After
// the six columns of base_row come two throttle flags (7 and 8), two clocks (9 and 10), three
// power values (11 to 13) and free memory (14). Each with_ helper below stands for one of these
// groups, so a new column has to keep text and helpers in step.
constexpr const char* kFullRow =
    "GPU-abc, Tesla P100-PCIE-16GB, 71, 42, 9000, 16384, Not Active, Active, 1328, 715, "
    "125.00, 125.00, 250.00, 7384";

// The row of kFullRow cut to its first `fields` fields.
std::string first_fields(std::size_t fields) {
  const std::string line = kFullRow;
  std::size_t end = 0;
  // Each pass moves `end` to the next comma; the first pass starts at 0 because there is no comma
  // to step over yet. With 6 fields it stops at the comma after 16384. With 14 or more, find
  // returns npos and the loop has to stop there: npos + 1 wraps to 0 and would start the search
  // over. substr(0, npos) then gives the whole line.
  for (std::size_t i = 0; i < fields && end != std::string::npos; ++i) {
    end = line.find(',', end == 0 ? 0 : end + 1);
  }
  return line.substr(0, end);
}

GpuTelemetry base_row() {
  // Exactly what a six-column row can tell. Members not named here keep their defaults, and the
  // with_ helpers fill them in group by group.
  return GpuTelemetry{.uuid = "GPU-abc",
                      .name = "Tesla P100-PCIE-16GB",
                      .temp_c = 71,
                      .utilization_pct = 42,
                      .memory_used_mib = 9000,
                      .memory_total_mib = 16384};
}

GpuTelemetry with_throttle(GpuTelemetry row) {
  // One flag is enough: kFullRow reads "Not Active, Active" and still counts as throttled.
  row.thermal_throttled = true;
  return row;
}

GpuTelemetry with_clocks(GpuTelemetry row) {
  row.core_clock_mhz = 1328;
  row.memory_clock_mhz = 715;
  return row;
}

GpuTelemetry with_power(GpuTelemetry row) {
  // Power arrives as text with decimals ("125.00") and is kept in whole watts.
  row.power_limit_w = 125;
  row.power_min_w = 125;
  row.power_max_w = 250;
  return row;
}

GpuTelemetry with_free(GpuTelemetry row) {
  // Equals 16384 - 9000, but it comes from column 14. The thirteen-field case expects it unset, so
  // the parser must not work it out from total and used.
  row.memory_free_mib = 7384;
  return row;
}

// Takes the row by value, so the caller's row stays as it was. `change` is a plain function
// pointer, so a lambda passed here cannot capture.
GpuTelemetry with(GpuTelemetry row, void (*change)(GpuTelemetry&)) {
  change(row);
  return row;
}

// `expected` tells two failures apart: nullopt means the whole line is dropped, while a row with a
// null member means that one value could not be read.
struct RowCase {
  const char* name;
  std::string line;
  std::optional<GpuTelemetry> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RowCase. Without it a failure prints the struct as raw bytes.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

// Has to stand above kRowCases, which copies it: objects in one source file are initialized in the
// order of their definitions.
const GpuTelemetry kFull = with_free(with_power(with_clocks(with_throttle(base_row()))));

// Rows of 6, 8, 10, 13 and 14 fields are read; 7, 9, 11, 12 and 15 are dropped, as they would
// split a group. The count alone does not admit a line: the header and the row starting with a
// bare "GPU" have six fields too.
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
       // 149.5 rounds up to 150. A negative wattage becomes 0, unlike a negative temperature,
       // which becomes null. Text without a number is null here too.
       r.power_limit_w = 150;
       r.power_min_w = 0;
       r.power_max_w = nullopt;
     })},
    {"UnitSuffixIsDropped",
     "GPU-abc, Tesla P100-PCIE-16GB, 71, 42, 9000, 16384, Not Active, Not Active, 1328, 715, "
     "125.00 W, 1e30, +250",
     with(with_clocks(base_row()), [](GpuTelemetry& r) {
       r.power_limit_w = 125;
       // 1e30 is held at the largest 32-bit value, whereas a temperature of 4294967296 becomes
       // null.
       r.power_min_w = 4294967295u;
       r.power_max_w = 250;
     })},
};

class TelemetryRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(TelemetryRowTest, ReadsTheColumnsItsFieldCountHas) {
  EXPECT_EQ(parse_gpu_telemetry_row(GetParam().line), GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique in its table and use only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, TelemetryRowTest, ::testing::ValuesIn(kRowCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(TelemetryOutput, KeepsTheValidRowsInOrderAndAcceptsNone) {
  const std::string output = std::string("header, line\n") + kFullRow + "\n\n" +
                             first_fields(6) + "\nSome driver message\n";
  EXPECT_EQ(parse_gpu_telemetry_output(output), (std::vector<GpuTelemetry>{kFull, base_row()}));
  // A driver message in place of rows gives an empty list, not an error.
  EXPECT_TRUE(parse_gpu_telemetry_output("No devices were found\n").empty());
}

TEST(MemoryRows, TakeOnlyFourFieldLinesWithBothNumbers) {
  const auto rows = parse_gpu_memory_rows(
      "GPU-a, Tesla P100-PCIE-16GB, 16384, 7000\r\n"
      "GPU-b, NVIDIA GeForce GTX 1650, 4096, [N/A]\n"
      "GPU-c, NVIDIA GeForce GTX 1650, 4096, 3000, 1\n"
      "GPU-d, NVIDIA GeForce GTX 1650, +4096, 3500\n");
  // GPU-b is left out because one number is unreadable, where a telemetry row would survive with a
  // null member. GPU-c has a fifth field. GPU-a shows that the carriage return does not spoil the
  // last number.
  EXPECT_EQ(rows, (std::vector<GpuMemoryRow>{{"GPU-a", "Tesla P100-PCIE-16GB", 16384, 7000},
                                             {"GPU-d", "NVIDIA GeForce GTX 1650", 4096, 3500}}));
}

struct InventoryCase {
  const char* name;
  std::string output;
  std::optional<std::string> chosen_uuid;
};

void PrintTo(const InventoryCase& c, std::ostream* os) { *os << c.name; }

// Columns are identifier, name, total, used, free. The largest total wins wherever it stands, then
// the larger free value, then the later line. In the broken set one line has a non-number, one
// lacks a field and one has a wrong identifier prefix; its total of 9999 would otherwise win.
const InventoryCase kInventoryCases[] = {
    {"LargestTotalFirst", "GPU-a, P100, 16384, 100, 9000\nGPU-b, GTX, 4096, 0, 4000\n", "GPU-a"},
    {"LargestTotalLast", "GPU-b, GTX, 4096, 0, 4000\nGPU-a, P100, 16384, 100, 9000\n", "GPU-a"},
    {"EqualTotalsMoreFreeWins", "GPU-a, A, 8192, 0, 8000\nGPU-b, B, 8192, 0, 6000\n", "GPU-a"},
    {"EqualInBothTheLastWins", "GPU-a, A, 8192, 0, 6000\nGPU-b, B, 8192, 0, 6000\n", "GPU-b"},
    {"BrokenLinesAreNoCandidates",
     "GPU-a, A, 8192, x, 6000\nGPU-b, B, 8192, 0\nGP-c, C, 9999, 0, 1\n", nullopt},
    {"NoDriver", "", nullopt},
};

class InventoryChoiceTest : public ::testing::TestWithParam<InventoryCase> {};

TEST_P(InventoryChoiceTest, ChoosesTheLargestTotalThenFree) {
  const auto chosen = choose_inventory_gpu(GetParam().output);
  EXPECT_EQ(chosen ? std::optional(chosen->uuid) : nullopt, GetParam().chosen_uuid);
}

INSTANTIATE_TEST_SUITE_P(Candidates, InventoryChoiceTest, ::testing::ValuesIn(kInventoryCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

TEST(InventoryGpu, FillsTheGpuFieldsInBytesAndClampsTheLargest) {
  auto info = default_hardware_info({.logical = 8, .physical = 8});
  apply_inventory_gpu(*choose_inventory_gpu("GPU-a, Tesla P100, 16384, 17592186044416, 2\n"),
                      info);
  EXPECT_EQ(info.gpu_name, "Tesla P100");
  EXPECT_EQ(info.selected_cuda_uuid, "GPU-a");
  // The input is in MiB: 16384 * 1048576 = 17179869184.
  EXPECT_EQ(info.vram_total_bytes, 17179869184u);
  // 17592186044416 is 2^44, and times 2^20 that is 2^64, one more than 64 bits hold. Plain
  // multiplication would wrap to 0, so the largest value is expected instead.
  EXPECT_EQ(info.vram_used_bytes, 18446744073709551615u);
  EXPECT_EQ(info.vram_free_bytes, 2097152u);
  EXPECT_EQ(info.backend, "CUDA + CPU");
}

// `logical_cpus` is an input; the three members after it are expected results.
struct MemoryAnswerCase {
  const char* name;
  std::string answer;
  std::uint64_t logical_cpus;
  std::uint64_t total_bytes;
  std::uint64_t available_bytes;
  std::uint64_t physical_cpus;
};

void PrintTo(const MemoryAnswerCase& c, std::ostream* os) { *os << c.name; }

// The answer holds total KiB, available KiB and cores, so 16777216 becomes 16777216 * 1024 =
// 17179869184 bytes. Only the first non-blank line counts. A core count of 0 or above the logical
// count is ignored, and a bad first field does not stop the second from being read.
const MemoryAnswerCase kMemoryAnswerCases[] = {
    {"WindowsLine", "16777216,8388608,8\r\n", 8, 17179869184u, 8589934592u, 8},
    {"FirstNonBlankLine", "\r\n  \r\n 16,8 , 4 \r\n1,1,1\r\n", 8, 16384, 8192, 4},
    {"MoreCoresThanProcessorsAreIgnored", "16,8,12", 8, 16384, 8192, 8},
    {"ZeroCoresAreIgnored", "16,8,0", 8, 16384, 8192, 8},
    {"NotANumberGivesZero", "abc,8", 8, 0, 8192, 8},
    {"OverflowGivesTheLargest", "18446744073709551615,1", 8, 18446744073709551615u, 1024, 8},
    {"MissingFieldsKeepTheDefaults", "16", 8, 16384, 0, 8},
    {"EmptyAnswer", "", 8, 0, 0, 8},
};

class MemoryAnswerTest : public ::testing::TestWithParam<MemoryAnswerCase> {};

TEST_P(MemoryAnswerTest, ReadsKibibytesAndCores) {
  const auto& c = GetParam();
  // Physical cores start equal to the logical ones, so an expected 8 in the rejected cases means
  // the default was left alone.
  auto info = default_hardware_info({.logical = c.logical_cpus, .physical = c.logical_cpus});
  apply_memory_and_cores_answer(c.answer, info);
  EXPECT_EQ(info.ram_total_bytes, c.total_bytes);
  EXPECT_EQ(info.ram_available_bytes, c.available_bytes);
  EXPECT_EQ(info.physical_cpus, c.physical_cpus);
  EXPECT_EQ(info.logical_cpus, c.logical_cpus);
}

INSTANTIATE_TEST_SUITE_P(Answers, MemoryAnswerTest, ::testing::ValuesIn(kMemoryAnswerCases),
                         [](const auto& test_param) { return std::string(test_param.param.name); });

}  // namespace
}  // namespace vellumo::gpu
