/*
 * Gives decode_vgpu_config() a record name and a length limit for values and text.
 */
#include "gpu/vgpu_config_record.h"

#include "base/named_record.h"
#include "gpu/vgpu_settings_file.h"

namespace vellumo::gpu {

namespace {

// Eight matches positions 0 to 7 in decode_vgpu_config(), so a new field must raise it.
constexpr RecordForm kVgpuConfigForm{.name = "struct VgpuConfig", .max_values = 8};

}  // namespace

Result<gpu::VgpuConfig> read_vgpu_config(const nlohmann::json& value) {
  return decode_named_record(value, kVgpuConfigForm, gpu::decode_vgpu_config);
}

Result<gpu::VgpuConfig> parse_vgpu_config(std::string_view text) {
  return parse_named_record(text, kVgpuConfigForm, gpu::decode_vgpu_config);
}

}  // namespace vellumo::gpu
