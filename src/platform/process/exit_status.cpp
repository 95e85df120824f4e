// How a child's end is written in messages, the same on every operating system.
#include <cstdint>
#include <cstdio>

#include "platform/process/process.h"

namespace vellumo::platform {

std::string describe_exit(const ExitStatus& status) {
  if (status.signal) {
    return "signal: " + std::to_string(*status.signal);
  }
  const auto bits = static_cast<std::uint32_t>(status.code);
  if ((bits & 0x80000000u) != 0) {
    // Status codes such as 0xc0000005 are recognisable in hexadecimal, gibberish in decimal.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(bits));
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(status.code);
}

}  // namespace vellumo::platform
