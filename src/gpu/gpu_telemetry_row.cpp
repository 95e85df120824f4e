/*
 * Parses comma-separated sensor output line by line, dropping lines that are not sensor rows and
 * keeping the others in order.
 */
#include "gpu/gpu_telemetry_row.h"

#include <algorithm>
#include <array>
#include <string>

#include "gpu/smi_text.h"

namespace vellumo::gpu {

namespace {

// Widths at which a column group ends: 6 basic columns, then 2 for throttling, 2 for clocks, 3 for
// power and 1 for free memory. A new group needs its width here and a matching size check in the
// parser.
constexpr std::array<std::size_t, 5> kRowWidths = {6, 8, 10, 13, 14};

// Compares the whole field, so "Not Active" does not count as active.
bool active(std::string_view field) { return field == "Active"; }

}  // namespace

std::optional<GpuTelemetry> parse_gpu_telemetry_row(std::string_view line) {
  const auto f = smi_fields(line);
  if (std::ranges::find(kRowWidths, f.size()) == kRowWidths.end() || !is_gpu_uuid_field(f[0])) {
    return std::nullopt;
  }
  GpuTelemetry row{.uuid = std::string(f[0]),
                   .name = std::string(f[1]),
                   .temp_c = smi_u32(f[2]),
                   .utilization_pct = smi_u32(f[3]),
                   .memory_used_mib = smi_u64(f[4]),
                   .memory_total_mib = smi_u64(f[5])};
  // With 10 fields, for example, throttling and clocks are read while the power values and free
  // memory stay absent.
  if (f.size() >= 8) {
    row.thermal_throttled = active(f[6]) || active(f[7]);
  }
  if (f.size() >= 10) {
    row.core_clock_mhz = smi_u32(f[8]);
    row.memory_clock_mhz = smi_u32(f[9]);
  }
  if (f.size() >= 13) {
    row.power_limit_w = smi_watts(f[10]);
    row.power_min_w = smi_watts(f[11]);
    row.power_max_w = smi_watts(f[12]);
  }
  if (f.size() == 14) {
    row.memory_free_mib = smi_u64(f[13]);
  }
  return row;
}

std::vector<GpuTelemetry> parse_gpu_telemetry_output(std::string_view bytes) {
  std::vector<GpuTelemetry> rows;
  for (const auto& line : smi_output_lines(bytes)) {
    if (auto row = parse_gpu_telemetry_row(line)) {
      rows.push_back(std::move(*row));
    }
  }
  return rows;
}

}  // namespace vellumo::gpu
