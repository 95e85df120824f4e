#pragma once
#include <cstdint>

namespace vellumo::testing {

// A loopback TCP port that was free a moment ago (bound to 127.0.0.1:0 and released).
// Tests use these instead of the application's fixed ports.
std::uint16_t ephemeral_loopback_port();

}  // namespace vellumo::testing
