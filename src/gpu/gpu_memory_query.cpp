/*
 * Asks nvidia-smi for uuid, name and memory figures and turns its CSV output into rows; a separate
 * call only tests that the tool runs.
 */
#include "gpu/gpu_memory_query.h"

#include "gpu/nvidia_smi.h"
#include "gpu/smi_text.h"

namespace vellumo::gpu {

std::vector<GpuMemoryRow> parse_gpu_memory_rows(std::string_view bytes) {
  std::vector<GpuMemoryRow> rows;
  for (const auto& line : smi_output_lines(bytes)) {
    const auto f = smi_fields(line);
    if (f.size() != 4 || !is_gpu_uuid_field(f[0])) {
      continue;
    }
    const auto total = smi_u64(f[2]);
    const auto free = smi_u64(f[3]);
    // A row with one unreadable number is dropped whole: total 24576 with a non-numeric free value
    // gives no row, not a free value of 0.
    if (total && free) {
      rows.push_back(GpuMemoryRow{.uuid = std::string(f[0]),
                                  .name = std::string(f[1]),
                                  .memory_total_mib = *total,
                                  .memory_free_mib = *free});
    }
  }
  return rows;
}

Result<std::vector<GpuMemoryRow>> query_gpu_memory(const Timing& timing) {
  auto answer =
      run_nvidia_smi({"--query-gpu=uuid,name,memory.total,memory.free",
                      "--format=csv,noheader,nounits"},
                     timing.gpu_query_deadline);
  // The SmiFailure reason is dropped here: a missing tool and a timeout give the same text.
  if (!answer) {
    return fail("Unable to query NVIDIA GPU memory");
  }
  if (answer->exit_code != 0) {
    return fail("NVIDIA GPU inventory query failed");
  }
  return parse_gpu_memory_rows(answer->output);
}

bool nvidia_smi_available(const Timing& timing) {
  const auto answer = run_nvidia_smi({"-L"}, timing.gpu_query_deadline);
  return answer && answer->exit_code == 0;
}

}  // namespace vellumo::gpu
