#include "chat/gates/managed_engine_route.h"

#include <fmt/format.h>

#include "chat/gates/trim_trailing_slashes.h"

namespace vellumo::gateway {

bool is_managed_engine_base(std::string_view base_url, std::uint16_t engine_port) {
  return trim_trailing_slashes(base_url) == fmt::format("http://127.0.0.1:{}/v1", engine_port);
}

}  // namespace vellumo::gateway
