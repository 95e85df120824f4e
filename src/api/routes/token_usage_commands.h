#pragma once
// The window command of the token-usage ledger.
#include <nlohmann/json.hpp>

#include "core/commands/command_body.h"

namespace vellumo::api {

// get_token_usage {days?: unsigned 32-bit}: the report of read_token_usage(days), keys in
// declared order; `days` missing or null reads as 90. Errors: the argument refusal
// "invalid args `days` for command `get_token_usage`: <why>", the reader's text. Blocking file
// read: the command table runs it on the blocking pool.
core::CommandAnswer get_token_usage(const nlohmann::json& args);

}  // namespace vellumo::api
