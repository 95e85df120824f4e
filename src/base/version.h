#pragma once
#include <string_view>

namespace vellumo {

// The application's version, as shown to the user and written into diagnostics.
std::string_view app_version();

}  // namespace vellumo
