#pragma once
// The enrollment keys of coding harnesses: %LOCALAPPDATA%\Vellumo\harness-keys\<harness>.bin,
// exactly 32 raw bytes each, written by an outside enrollment step. The program only reads them,
// again on every check, so a key enrolled, replaced or removed takes effect with the next
// request. Keys never reach a log line or an error text.
#include <string_view>

#include "agents/hex32_bytes.h"
#include "base/error.h"

namespace vellumo::agents {

using HarnessKey = Bytes32;

// The key of `harness` for a session with `identity`. Errors, checked in this order:
// - "Missing or invalid coding harness identity": `harness` is not exactly "hermes", "opencode"
//   or "deepseek-harness", or `identity` is not 64 lower-case hex digits (parse_hex32). Nothing
//   is looked up on disk before this check, and the file name is built from the allow-listed
//   name, never from the text received;
// - "Local profile directory unavailable": there is no data folder;
// - "Coding harness not enrolled": the key file cannot be opened;
// - "Coding harness credential read failed": reading it failed;
// - "Invalid coding harness enrollment key": it does not hold exactly 32 bytes (at most 33 are
//   read).
// Any thread; blocks on one small file read.
Result<HarnessKey> load_harness_key(std::string_view harness, std::string_view identity);

}  // namespace vellumo::agents
