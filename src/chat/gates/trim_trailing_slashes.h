#pragma once
// The backend's base URL as the gateway joins paths to it.
#include <string>
#include <string_view>

namespace vellumo::gateway {

// `text` with its surrounding white space removed, then without its trailing "/" characters;
// empty when nothing is left. " http://127.0.0.1:11436/v1// " gives "http://127.0.0.1:11436/v1".
// Pure; any thread.
std::string trim_trailing_slashes(std::string_view text);

}  // namespace vellumo::gateway
