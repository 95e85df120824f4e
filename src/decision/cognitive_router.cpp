#include "decision/cognitive_router.h"

namespace vellumo::decision {

boost::asio::awaitable<std::optional<std::string>> advise_tool_choice(core::RuntimeState&,
                                                                      const nlohmann::json&) {
  co_return std::nullopt;
}

boost::asio::awaitable<std::optional<std::string>> shadow_route_turn(core::RuntimeState&,
                                                                     const nlohmann::json&) {
  co_return std::nullopt;
}

}  // namespace vellumo::decision
