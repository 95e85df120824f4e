#pragma once
// The body of POST /v1/vellumo/context/checkpoint: which of the caller's context checkpoints it
// asks for, and the form a checkpoint's receipt must have. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace vellumo::gateway {

// No receipt: the caller asks for the list of its checkpoints; a receipt names one of them.
struct CheckpointSelector {
  std::optional<std::string> receipt;
};

// The selector written by `body`: one JSON object whose only key may be "receipt", a string or
// null (null reads as no receipt), with nothing but white space around it. None for anything
// else: an empty body, another key, a repeated key, a value of another type, trailing text,
// invalid UTF-8. The receipt's form is not looked at here (see is_checkpoint_receipt).
std::optional<CheckpointSelector> read_checkpoint_selector(std::string_view body);

// True when `receipt` is exactly 32 characters, each "0"-"9" or "a"-"f" (lower case only).
bool is_checkpoint_receipt(std::string_view receipt);

}  // namespace vellumo::gateway
