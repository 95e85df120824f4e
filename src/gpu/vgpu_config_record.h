#pragma once
// VgpuConfig as the window sends it to set_vgpu_config: the reader whose errors name the
// record ("struct VgpuConfig: ..."). The writer is gpu::vgpu_config_to_json().
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/records/vgpu_config.h"

namespace vellumo::gpu {

// Reads a VgpuConfig from its object form (every key optional, unknown keys ignored) or its
// array form (at most eight values in field order, missing trailing values taking their
// defaults). Errors, each "struct VgpuConfig: <problem>": "invalid length <n>, expected fewer
// elements in array", a value of the wrong type or range (the strict reader's text), a value
// that is neither an object nor an array.
Result<gpu::VgpuConfig> read_vgpu_config(const nlohmann::json& value);

// The same from JSON text, where a key given twice is refused too ("struct VgpuConfig:
// repeated key \"<key>\"").
Result<gpu::VgpuConfig> parse_vgpu_config(std::string_view text);

}  // namespace vellumo::gpu
