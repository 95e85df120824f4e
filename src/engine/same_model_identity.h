#pragma once
// Whether two model names name the same model.
#include <string_view>

namespace vellumo::engine {

// True when `a` and `b` are equal after ASCII lower-casing and dropping, in this order, the
// endings ".gguf", ".moktal" and "-moktal-v3" (each at most once). Pure; any thread.
bool same_model_identity(std::string_view a, std::string_view b);

}  // namespace vellumo::engine
