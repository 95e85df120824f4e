#pragma once
// Whether a backend route points at the managed local engine (the llama-server this
// application hosts on its engine port).
#include <cstdint>
#include <string_view>

namespace vellumo::gateway {

// True when `base_url`, white space trimmed and trailing "/" removed, is exactly
// "http://127.0.0.1:<engine_port>/v1".
bool is_managed_engine_base(std::string_view base_url, std::uint16_t engine_port);

}  // namespace vellumo::gateway
