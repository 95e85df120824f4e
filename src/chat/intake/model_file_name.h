#pragma once
// The file name of a model path recorded by a load.
#include <string_view>

namespace vellumo::gateway {

// The last part of `path`, split at "/" and "\" alike (paths written on either system); the
// whole text when it has neither. Pure.
std::string_view model_file_name(std::string_view path);

}  // namespace vellumo::gateway
