#pragma once
// The window command of the token-usage ledger.
#include <nlohmann/json.hpp>

#include "core/command_body.h"

namespace vellumo::gateway {

// get_token_usage {days?: unsigned 32-bit}: the report of read_token_usage(days), keys in
// declared order; `days` missing or null reads as 90. Errors: the argument refusal
// "invalid args `days` for command `get_token_usage`: <why>", the reader's text. Reads the
// file directly (the command runs on its own thread, not on the async run time).
core::CommandAnswer get_token_usage(const nlohmann::json& args);

}  // namespace vellumo::gateway
