#pragma once
// Whether two model names name the same model.
#include <string>
#include <string_view>

namespace vellumo::engine {

// The identity of a model name: surrounding whitespace trimmed, then the endings ".gguf",
// ".moktal" and "-moktal-v3" each removed once in this order (case-sensitive), then ASCII
// letters lower-cased. Pure; any thread.
std::string normalise_model_identity(std::string_view name);

// True when both names have the same normalise_model_identity. Pure; any thread.
bool same_model_identity(std::string_view a, std::string_view b);

}  // namespace vellumo::engine
