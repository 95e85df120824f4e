#pragma once
// Whether the context the running engine reports is the one it was started with.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vellumo::engine {

// Compares the context the engine reports with `requested_total` over `slots` slots. Equal to
// the total or to one slot's share: none. Smaller than a slot's share with a log line naming
// "slot context (<share>)", "training context" and "capping": the note that the model was
// capped to its training context. Anything else: the "Unexpected llama-server context
// mismatch: ..." error. `engine_log` is the engine log's last lines. Pure.
Result<std::optional<std::string>> check_context_cap(std::uint32_t requested_total,
                                                     std::uint32_t slots, std::uint32_t reported,
                                                     std::string_view engine_log);

}  // namespace vellumo::engine
