#pragma once
// Recognising a model family by a marker in the requested model name.
#include <string_view>

namespace vellumo::gateway {

// True when `model`, lower-cased in ASCII, contains `marker`.
// REQUIRES: `marker` is lower case. Pure.
bool model_is_of_family(std::string_view model, std::string_view marker);

}  // namespace vellumo::gateway
