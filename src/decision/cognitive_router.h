#pragma once
// The cognitive router's entry points for the chat pipeline: once per eligible chat turn the
// pipeline asks the decision provider which tool or workflow phase fits the turn, in applied
// mode (advise_tool_choice) or shadow mode (shadow_route_turn). Neither ever fails the chat
// request; the pipeline awaits the entry point before it goes on.
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace vellumo::core {
class RuntimeState;
}

namespace vellumo::decision {

// Applied mode: consults the decision provider about the chat request `body` and answers the
// outcome code, or none when the router gave no advice. On the task of the chat request.
// Not built yet: answers none at once.
boost::asio::awaitable<std::optional<std::string>> advise_tool_choice(
    core::RuntimeState& state, const nlohmann::json& body);

// Shadow mode: consults the decision provider about an agent turn of `body` without changing
// anything and answers the outcome code, or none when the router gave no advice. On the task
// of the chat request. Not built yet: answers none at once.
boost::asio::awaitable<std::optional<std::string>> shadow_route_turn(
    core::RuntimeState& state, const nlohmann::json& body);

}  // namespace vellumo::decision
